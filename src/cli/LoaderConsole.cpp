/*
 * Turns the run's events into output in one of three modes fixed at construction: JSON lines,
 * plain lines, or plain lines with a block of live progress lines kept at the bottom of a
 * terminal. On a terminal, every plain line first erases that block, prints itself, then redraws
 * the block, so messages scroll above the progress lines. FLive holds a unit's progress from its
 * first Progress call until its Result. FLiveLines counts the lines the block takes on screen,
 * which tells EraseLive how far to move up. Each write is flushed at once.
 */
#include "LoaderConsole.h"

#include "TimeLeft.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <map>

namespace {

// Local date and time to the second, the prefix of every plain message and note line.
QString Stamp(const QDateTime& moment)
{
    return moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Below 1024 it gives whole bytes, otherwise kibibytes to one decimal: 1023 gives "1023 B", 30208
// gives "29.5 KiB".
QString Bytes(qint64 bytes)
{
    return bytes < 1024 ? QStringLiteral("%1 B").arg(bytes)
                        : QStringLiteral("%1 KiB").arg(double(bytes) / 1024, 0, 'f', 1);
}

}   // namespace

// Terminal mode is dropped under JSON, so the escape sequences of the live block never enter a
// JSON stream.
TLoaderConsole::TLoaderConsole(FILE* out, bool json, bool terminal)
    : FOut(out), FJson(json), FTerminal(terminal && !json)
{
}

QString TLoaderConsole::ProgressText(qint64 done, qint64 total, qint64 elapsedMs)
{
    // Integer division rounds down, and a total of 0 shows 0% instead of dividing by zero; 300 of
    // 900 bytes gives 30000 / 900 = 33.
    const qint64 percent = total > 0 ? done * 100 / total : 0;
    // The percentage is right-aligned in three characters so the live lines of several units line
    // up.
    QString text = QStringLiteral("%1%  %2 of %3").arg(percent, 3).arg(Bytes(done), Bytes(total));
    // The time left is appended only when TimeLeftMs yields an estimate; otherwise the line ends
    // at the byte counts.
    if (const std::optional<qint64> left = TimeLeftMs(done, total, elapsedMs))
        text += QStringLiteral("  ") + MinutesText(*left) + QStringLiteral(" left");
    return text;
}

void TLoaderConsole::Message(const QString& unit, const QDateTime& moment, const QString& text)
{
    // In JSON mode the moment passed in is not used: JsonLine stamps the line with the current
    // time.
    if (FJson) {
        JsonLine(unit, QStringLiteral("message"), {{QStringLiteral("text"), text}});
        return;
    }
    Print(QStringLiteral("%1: [%2] %3").arg(Stamp(moment), unit, text));
}

void TLoaderConsole::Progress(const QString& unit, qint64 done, qint64 total)
{
    // operator[] creates the unit's entry on its first progress, so the timer starts then and the
    // elapsed time given to ProgressText counts from that call.
    TLive& live = FLive[unit];
    if (!live.Since.isValid())
        live.Since.start();
    live.Done = done;
    live.Total = total;
    if (FJson) {
        // Four a second at most, and the last one of a transfer.
        const qint64 now = live.Since.elapsed();
        // A LastJsonMs of -1 lets the first line through; then, for lines at 0 ms and 100 ms, the
        // second is dropped (100 < 250) unless done has reached total.
        if (live.LastJsonMs >= 0 && now - live.LastJsonMs < 250 && done < total)
            return;
        live.LastJsonMs = now;
        JsonLine(unit, QStringLiteral("progress"), {{QStringLiteral("done"), done}, {QStringLiteral("total"), total}});
        return;
    }
    // Plain output off a terminal prints no progress, though the unit's entry is still kept in
    // FLive.
    if (FTerminal) {
        EraseLive();
        DrawLive();
    }
}

void TLoaderConsole::Result(const TUnitRecord& record)
{
    // Erasing, dropping the unit's entry, then redrawing leaves the block one line shorter,
    // without this unit; plain mode prints nothing else for a result.
    if (FTerminal)
        EraseLive();
    FLive.remove(record.IP);
    if (FJson) {
        QJsonObject fields = UnitRecordJson(record);
        // JsonLine adds the unit from record.IP itself, so the record's own unit field is removed.
        fields.remove(QStringLiteral("unit"));
        JsonLine(record.IP, QStringLiteral("result"), fields);
        return;
    }
    if (FTerminal)
        DrawLive();
}

void TLoaderConsole::UnitInfo(const TUnitRecord& record)
{
    const TInfoPanelTexts& p = record.Panel;
    // JSON carries every panel field whatever the outcome; plain text gives a short line for a
    // unit that did not succeed.
    if (FJson) {
        JsonLine(record.IP, QStringLiteral("unit"),
                 {{QStringLiteral("nad"), record.NadBefore},
                  {QStringLiteral("outcome"), OutcomeText(record.Outcome)},
                  {QStringLiteral("platform"), p.Platform},
                  {QStringLiteral("plcStatus"), p.PLCStatus},
                  {QStringLiteral("loaderVersion"), p.LoaderVersion},
                  {QStringLiteral("serial"), p.Serial},
                  {QStringLiteral("kernelVersion"), p.KernelVersion},
                  {QStringLiteral("nadAlias"), p.NADAlias},
                  {QStringLiteral("hardwareModel"), p.HardwareModel},
                  {QStringLiteral("iexBaudRate"), p.IEXBaudrate},
                  {QStringLiteral("kernelTransferDate"), p.KernelTransferDate},
                  {QStringLiteral("plcProgram"), p.PLCProgram},
                  {QStringLiteral("fileSystem"), p.FileSystem},
                  {QStringLiteral("plcProgramTransferDate"), p.PLCProgramTransferDate},
                  {QStringLiteral("modbusAddress"), p.ModbusAddress}});
        return;
    }
    if (record.Outcome != TUnitOutcome::Succeeded) {
        Print(QStringLiteral("%1  nad %2  did not answer").arg(record.IP, -15).arg(record.NadBefore));
        return;
    }
    // A negative field width pads on the right: the address takes 15 columns and the NAD 10, so
    // the units line up as a column list.
    Print(QStringLiteral("%1  nad %2  %3  loader %4  serial %5  kernel %6  plc %7 (%8)")
              .arg(record.IP, -15)
              .arg(record.NadBefore, -10)
              .arg(p.Platform, p.LoaderVersion, p.Serial, p.KernelVersion, p.PLCProgram, p.PLCStatus));
}

void TLoaderConsole::Note(const QString& text)
{
    // A note belongs to no unit, so the empty unit keeps JsonLine from adding a unit field.
    if (FJson)
        JsonLine(QString(), QStringLiteral("note"), {{QStringLiteral("text"), text}});
    else
        Print(QStringLiteral("%1: %2").arg(Stamp(QDateTime::currentDateTime()), text));
}

// std::map iterates in key order, so the kinds appear in TFailureKind order, not by count; an
// empty map gives an empty string.
QString FailureCounts(const std::map<TFailureKind, int>& failures)
{
    QStringList parts;
    for (const auto& [kind, count] : failures)
        parts << QString::number(count) + u' ' + FailureKindName(kind);
    return parts.join(QStringLiteral(", "));
}

void TLoaderConsole::Summary(const std::vector<TUnitRecord>& records, const std::map<TFailureKind, int>& failures,
                             const std::vector<TUnitRecord>& lost)
{
    // JSON output has no summary, its result lines having carried each record; a run with nothing
    // to report prints not even the blank separating line.
    if (FJson || (records.empty() && failures.empty() && lost.empty()))
        return;
    Print(QString());
    for (const TUnitRecord& r : records) {
        // The fixture position, when a positions file gave one, where the operator looks first.
        const QString unit = r.Position.isEmpty() ? r.IP : r.IP + u' ' + r.Position;
        QString line =
            QStringLiteral("%1 %2 nad %3").arg(unit, -15).arg(OutcomeText(r.Outcome), -11).arg(r.NadAfter, -10);
        // The duration is in seconds to one decimal: DurationMs 12345 gives "12.3".
        line += QStringLiteral(" serial %1 kernel %2 program %3 verify %4  %5 s  %6 requests, %7 resent")
                    .arg(StepResultText(r.SerialStep), StepResultText(r.KernelStep), StepResultText(r.ProgramStep),
                         StepResultText(r.VerifyStep))
                    .arg(double(r.DurationMs()) / 1000, 0, 'f', 1)
                    .arg(r.Requests)
                    .arg(r.Resent);
        if (r.Failure.Failed() && !r.Failure.Text.isEmpty())
            line += QStringLiteral("  (") + r.Failure.Text + QLatin1Char(')');
        Print(line);
    }
    const QString kinds = FailureCounts(failures);
    if (!kinds.isEmpty())
        Print(QStringLiteral("not done: ") + kinds);
    if (lost.empty())
        return;
    QStringList units;
    for (const TUnitRecord& r : lost)
        units << r.IP + (r.SerialTaken > 0 ? QStringLiteral(" (serial number %1)").arg(r.SerialTaken) : QString());
    Print(QStringLiteral("records kept nowhere: %1 units: ").arg(lost.size()) + units.join(QStringLiteral(", ")));
}

void TLoaderConsole::Print(const QString& line)
{
    // Every plain line passes through here, so on a terminal the live block is always redrawn
    // below the newest line.
    if (FTerminal)
        EraseLive();
    std::fprintf(FOut, "%s\n", qPrintable(line));
    if (FTerminal)
        DrawLive();
    std::fflush(FOut);
}

void TLoaderConsole::JsonLine(const QString& unit, const QString& kind, QJsonObject fields)
{
    // The fields are a copy, and insert replaces a field of the same name, so time, kind and unit
    // win over any the caller gave.
    fields.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    fields.insert(QStringLiteral("kind"), kind);
    if (!unit.isEmpty())
        fields.insert(QStringLiteral("unit"), unit);
    // Compact JSON holds no newline, so each event is exactly one line.
    std::fprintf(FOut, "%s\n", QJsonDocument(fields).toJson(QJsonDocument::Compact).constData());
    std::fflush(FOut);
}

void TLoaderConsole::EraseLive()
{
    // Up over the live lines and clear to the end of the screen.
    if (FLiveLines > 0)
        std::fprintf(FOut, "\x1b[%dA\x1b[J", FLiveLines);
    // Reset even when nothing was drawn, so the next DrawLive counts from zero.
    FLiveLines = 0;
}

void TLoaderConsole::DrawLive()
{
    // QMap iterates by key, so units are drawn in the order of their address text, the same on
    // every redraw.
    for (auto it = FLive.cbegin(); it != FLive.cend(); ++it) {
        std::fprintf(FOut, "  %-15s %s\n", qPrintable(it.key()),
                     qPrintable(ProgressText(it->Done, it->Total, it->Since.elapsed())));
        // This count is how far the next EraseLive moves the cursor up.
        ++FLiveLines;
    }
    std::fflush(FOut);
}
