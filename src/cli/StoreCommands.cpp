#include "StoreCommands.h"

#include "RecordKeeper.h"
#include "RecordNames.h"
#include "RecordsCsv.h"
#include "SettingsStore.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace {

QJsonValue Field(const QJsonObject& record, const QString& key)
{
    return RecordField(record, key);
}

// A field as the listings show it: on one line, whatever the store holds (another program or
// an older version may have put control characters there).
QString Text(const QJsonObject& record, const char* key)
{
    return OneLineText(RecordFieldText(record, QLatin1String(key)));
}

// Stored times are UTC; the operator reads local time.
QString LocalTime(const QJsonObject& record, const char* key)
{
    const QDateTime moment = QDateTime::fromString(Text(record, key), Qt::ISODateWithMs);
    return moment.isValid() ? moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

// One given number as the ledger shows it: where it came from, and whether a unit record
// answers for it.
QString LedgerText(const TGivenSerial& given)
{
    const QString source = given.Series.isEmpty() ? QStringLiteral("given by ") + OneLineText(given.Source)
                                                  : QStringLiteral("taken from series ") + OneLineText(given.Series);
    const QDateTime moment = QDateTime::fromString(given.Given, Qt::ISODateWithMs);
    return QStringLiteral("serial number ") + QString::number(given.Number) + QStringLiteral(": ") + source +
           QStringLiteral(" by ") + OneLineText(given.Station) + QStringLiteral(", ") +
           (moment.isValid() ? moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                             : OneLineText(given.Given)) +
           (given.HasRecord ? QString() : QStringLiteral("; no record of a unit")) + u'\n';
}

QJsonObject LedgerJson(const TGivenSerial& given)
{
    return {{QStringLiteral("number"), qint64(given.Number)}, {QStringLiteral("source"), given.Source},
            {QStringLiteral("series"), given.Series},         {QStringLiteral("station"), given.Station},
            {QStringLiteral("given"), given.Given},           {QStringLiteral("record"), given.HasRecord}};
}

void Print(FILE* out, const QString& text)
{
    std::fputs(text.toUtf8().constData(), out);
    std::fflush(out);
}

// A listing's lines, written a chunk at a time: a million of them are neither held whole nor
// written one system call each. Once the reader has gone (| head) or the output fails (a full
// disk), Add says so, and the listing stops reading the store.
class TListing {
public:
    explicit TListing(FILE* out) : FOut(out) { FChunk.reserve(2 * ChunkBytes); }
    ~TListing() { Flush(); }
    TListing(const TListing&) = delete;
    TListing& operator=(const TListing&) = delete;

    bool Add(const QString& line) { return Add(line.toUtf8()); }
    bool Add(const QByteArray& line)
    {
        FChunk += line;
        if (FChunk.size() >= ChunkBytes)
            Flush();
        return FError == 0;
    }

    // The rest written: why the listing could not be written whole, in words; empty when it
    // was, or when its reader went away (a closed pipe wanted no more).
    QString Close()
    {
        Flush();
        return FError == 0 || FError == EPIPE ? QString() : QString::fromLocal8Bit(std::strerror(FError));
    }

private:
    static constexpr qsizetype ChunkBytes = 64 * 1024;
    void Flush()
    {
        errno = 0;
        if (FError == 0 && !FChunk.isEmpty() &&
            (std::fwrite(FChunk.constData(), 1, size_t(FChunk.size()), FOut) != size_t(FChunk.size()) ||
             std::fflush(FOut) != 0))
            FError = errno != 0 ? errno : EIO;
        FChunk.resize(0);   // its room kept for the next chunk
    }
    FILE* FOut;
    QByteArray FChunk;
    int FError = 0;   // errno of the write that failed; 0: none did
};

QString JsonLine(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + u'\n';
}

// One line of the series table; names are the operator's and may hold anything.
QString SeriesLine(const QString& name, const QString& next, const QString& taken, qsizetype width)
{
    return name.leftJustified(width) + QStringLiteral("  ") + next.rightJustified(10) + QStringLiteral("  ") +
           taken.rightJustified(10) + u'\n';
}

int Ledger(TRecordStore& store, const TLoaderOptions& options, TListing& listing, FILE* err)
{
    QString error;
    qint64 count = 0;
    const bool read = store.Ledger(
        {options.Filter.Serial, options.Series, options.Filter.Since},
        [&](const TGivenSerial& number) {
            ++count;
            return listing.Add(options.Json ? JsonLine(LedgerJson(number)) : LedgerText(number));
        },
        error);
    if (!read) {
        Print(err, QStringLiteral("orvel-loader serials: ") + error + u'\n');
        return ExitStore;
    }
    // Counted as they went by: the count closes the listing rather than opening it.
    if (!options.Json)
        listing.Add(QString::number(count) + QStringLiteral(" serial numbers given in ") + store.Location() + u'\n');
    return ExitOk;
}

int Serials(TRecordStore& store, const TLoaderOptions& options, TListing& listing, FILE* err)
{
    QString error;
    if (options.SerialsAction == QLatin1String("set")) {
        if (!store.SetNextSerial(options.Series, options.NextSerial, error)) {
            Print(err, QStringLiteral("orvel-loader serials: ") + error + u'\n');
            return ExitStore;
        }
        listing.Add(QStringLiteral("series ") + options.Series + QStringLiteral(": next number ") +
                    QString::number(options.NextSerial) + u'\n');
        return ExitOk;
    }
    if (options.SerialsAction == QLatin1String("ledger"))
        return Ledger(store, options, listing, err);
    QList<TSeriesState> all;
    QStringList clashes;
    if (!store.ReadSeries(all, error) || !store.Clashes(clashes, error)) {
        Print(err, QStringLiteral("orvel-loader serials: ") + error + u'\n');
        return ExitStore;
    }
    if (!options.Series.isEmpty()) {
        all.removeIf([&options](const TSeriesState& state) { return state.Name != options.Series; });
        if (all.isEmpty()) {
            Print(err, QStringLiteral("orvel-loader serials: no series \"%1\" in %2\n")
                           .arg(options.Series, store.Location()));
            return ExitBadInput;
        }
    }
    for (const QString& clash : std::as_const(clashes))
        Print(err, QStringLiteral("warning: ") + clash + u'\n');
    qsizetype width = 6;
    for (const TSeriesState& state : all)
        width = std::max(width, OneLineText(state.Name).size());
    if (!options.Json)
        listing.Add(SeriesLine(QStringLiteral("series"), QStringLiteral("next"), QStringLiteral("taken"), width));
    for (const TSeriesState& state : all) {
        if (options.Json)
            listing.Add(JsonLine({{QStringLiteral("series"), state.Name},
                                  {QStringLiteral("next"), qint64(state.Next)},
                                  {QStringLiteral("taken"), qint64(state.Taken)}}));
        else
            listing.Add(
                SeriesLine(OneLineText(state.Name), QString::number(state.Next), QString::number(state.Taken), width));
    }
    return ExitOk;
}

// store show: the line's store and everything that names one, so that a line lead sees why a
// send refuses two; store set: the store opened (made, when a new SQLite file) before it
// becomes this machine's; store unset.
int Store(const TLoaderOptions& options, TListing& listing, FILE* err)
{
    QString error;
    const auto failed = [&error, err] {
        Print(err, QStringLiteral("orvel-loader store: ") + error + u'\n');
        return ExitStore;
    };
    if (options.SerialsAction == QLatin1String("unset")) {
        if (!StoreLineStoreSetting(QString(), error))
            return failed();
        listing.Add(QStringLiteral("this machine's record store is unset\n"));
        return ExitOk;
    }
    if (options.SerialsAction == QLatin1String("set")) {
        TRecordStore store;
        if (!store.Open(options.Records, error))
            return failed();
        // A file by its whole path: the window and a command started elsewhere find the same.
        if (!StoreLineStoreSetting(store.IsPostgres() ? options.Records : store.Location(), error))
            return failed();
        listing.Add(QStringLiteral("this machine's record store: ") + store.Location() + u'\n');
        return ExitOk;
    }
    QString line;
    const bool one = LineStore(options.StoreNames, line, error);
    listing.Add(QStringLiteral("the line's record store: ") + TRecordStore::Identity(line) +
                (options.StoreNames.isEmpty() ? QStringLiteral(" (the default)")
                                              : QStringLiteral(" (named by ") + options.StoreNames.first().By + u')') +
                u'\n');
    for (const TStoreName& name : options.StoreNames.mid(1))
        listing.Add(QStringLiteral("also named by ") + name.By + QStringLiteral(": ") +
                    TRecordStore::Identity(name.Location) + u'\n');
    if (!one)
        Print(err, QStringLiteral("warning: ") + error + u'\n');
    return one ? ExitOk : ExitBadInput;
}

// The records the filter lets through, a page at a time to write, which says false once the
// listing stops. Reading records from the store and writing them out take about as long each:
// a page is written on a thread of its own while the next is read, two pages held at most.
bool ListRecords(TRecordStore& store, const TRecordFilter& filter,
                 const std::function<bool(const QList<TStoredRecord>&)>& write, QString& error)
{
    constexpr qsizetype PageRecords = 1000;
    QList<TStoredRecord> page;
    std::future<bool> writing;   // false once the listing stopped
    const auto written = [&writing] { return !writing.valid() || writing.get(); };
    const auto writePage = [&] {
        if (!written())
            return false;
        writing = std::async(std::launch::async,
                             [&write, records = std::exchange(page, {})] { return write(records); });
        return true;
    };
    page.reserve(PageRecords);
    const bool read = store.Query(
        filter,
        [&](const TStoredRecord& record) {
            page.append(record);
            return page.size() < PageRecords || writePage();
        },
        error);
    if (read && !page.isEmpty())
        writePage();
    written();
    return read;
}

int Records(TRecordStore& store, const TLoaderOptions& options, TListing& listing, FILE* err)
{
    QString error;
    const auto failed = [&] {
        Print(err, QStringLiteral("orvel-loader records: ") + error + u'\n');
        return ExitStore;
    };
    if (options.Json || options.Csv) {
        if (options.Csv)
            listing.Add(RecordsCsvHeader());
        return ListRecords(
                   store, options.Filter,
                   [&](const QList<TStoredRecord>& records) {
                       return std::all_of(records.cbegin(), records.cend(), [&](const TStoredRecord& record) {
                           return options.Json ? listing.Add(StoredRecordJsonLine(record))
                                               : listing.Add(RecordsCsvLine(record));
                       });
                   },
                   error)
                   ? ExitOk
                   : failed();
    }
    qint64 count = 0;
    if (options.Filter.Serial) {
        // One unit asked for by its number: the ledger answers for it too, record or none,
        // then everything that went into it.
        if (!store.Ledger(
                {options.Filter.Serial, {}, {}},
                [&listing](const TGivenSerial& number) { return listing.Add(LedgerText(number)); }, error) ||
            !store.Query(
                options.Filter,
                [&](const TStoredRecord& record) {
                    ++count;
                    return listing.Add(RecordInFull(record));
                },
                error))
            return failed();
    } else {
        TRecordsTable table;
        if (!ListRecords(
                store, options.Filter,
                [&](const QList<TStoredRecord>& records) {
                    count += records.size();
                    return listing.Add(table.Page(records));
                },
                error))
            return failed();
    }
    if (count == 0)
        listing.Add(QStringLiteral("no records of that kind in ") + store.Location() + u'\n');
    return ExitOk;
}

int RunOnStore(const TLoaderOptions& options, TListing& listing, FILE* err)
{
    if (options.Command == TCommand::Store)
        return Store(options, listing, err);
    if (NoRecordsYet(options)) {
        Print(err, QStringLiteral("orvel-loader ") + CommandName(options.Command) +
                       QStringLiteral(": no records yet: this machine's record store is made by the first unit "
                                      "written\n"));
        return ExitOk;
    }
    auto store = std::make_shared<TRecordStore>();
    QString error;
    if (!store->Open(options.Records, error,
                     OnlyReadsTheStore(options) ? TRecordStore::TOpenMode::Existing : TRecordStore::TOpenMode::Make)) {
        Print(err,
              QStringLiteral("orvel-loader ") + CommandName(options.Command) + QStringLiteral(": ") + error + u'\n');
        return ExitStore;
    }
    if (options.Command == TCommand::Serials)
        return Serials(*store, options, listing, err);
    // Records that waited on this machine go in first, so that the answer is complete here.
    TRecordKeeper waiting(store, TRecordKeeper::DefaultFallbackPath(*store));
    QStringList notes;
    const int written = waiting.Flush(error, &notes);
    if (written > 0)
        Print(err, QString::number(written) + QStringLiteral(" records that waited in ") + waiting.FallbackPath() +
                       QStringLiteral(" are in the store now\n"));
    for (const QString& note : std::as_const(notes))
        Print(err, QStringLiteral("warning: ") + note + u'\n');
    if (!error.isEmpty())
        Print(err, QStringLiteral("warning: records still wait in ") + waiting.FallbackPath() +
                       QStringLiteral(", and are not listed: ") + error + u'\n');
    return Records(*store, options, listing, err);
}

}   // namespace

int RunStoreCommand(const TLoaderOptions& options, FILE* out, FILE* err)
{
    TListing listing(out);
    const int code = RunOnStore(options, listing, err);
    // A listing cut short reads as whole unless said so: a failed exit, as a file that cannot
    // be written fails a unit.
    const QString failure = listing.Close();
    if (failure.isEmpty())
        return code;
    Print(err, QStringLiteral("orvel-loader ") + CommandName(options.Command) +
                   QStringLiteral(": can't write the listing: ") + failure + u'\n');
    return code == ExitOk ? ExitUnitFailed : code;
}

TRecordsTable::TRecordsTable()
{
    // A file as the table names it: its name and the start of the SHA-256 of the file as
    // read, enough to tell two releases of one name apart.
    const auto file = [](const char* name, const char* source) {
        return [name, source](const TStoredRecord&, const QJsonObject& r) {
            const QString hash = Text(r, source);
            return Text(r, name) + (hash.isEmpty() ? QString() : QStringLiteral(" (") + hash.left(12) + u')');
        };
    };
    const auto field = [](const char* key) {
        return [key](const TStoredRecord&, const QJsonObject& r) { return Text(r, key); };
    };
    FColumns = {
        {"time", [](const TStoredRecord&, const QJsonObject& r) { return LocalTime(r, "start"); }},
        {"station", field("station")},
        {"operator", field("operator")},
        {"unit", field("unit")},
        {"position", field("position")},
        {"serial", [](const TStoredRecord& s, const QJsonObject&) { return SerialNumberText(s.Unit); }},
        {"outcome", field("outcome")},
        {"steps s/k/p/v",
         [](const TStoredRecord&, const QJsonObject& r) {
             return QStringList{Text(r, "steps.serial"), Text(r, "steps.kernel"), Text(r, "steps.program"),
                                Text(r, "steps.verify")}
                 .join(u'/');
         }},
        {"recipe", field("recipe")},
        {"kernel", file("kernelFile", "kernelSourceSha256")},
        {"program", file("programFile", "programSourceSha256")},
        // What the store held beyond the record's reach follows the message.
        {"message",
         [](const TStoredRecord& s, const QJsonObject& r) {
             return Text(r, "message") + (s.Faults.isEmpty()
                                              ? QString()
                                              : QStringLiteral(" [in the store: ") +
                                                    OneLineText(s.Faults.join(QStringLiteral("; "))) + u']');
         }},
    };
}

QString TRecordsTable::Page(const QList<TStoredRecord>& records)
{
    QList<QStringList> rows;
    rows.reserve(records.size() + 1);
    const bool first = FWidths.isEmpty();
    if (first) {
        QStringList header;
        for (const TColumn& column : std::as_const(FColumns))
            header << QLatin1String(column.Name);
        rows.append(header);
        FWidths.fill(0, FColumns.size());
    }
    for (const TStoredRecord& stored : records) {
        const QJsonObject r = StoredRecordJson(stored);
        QStringList row;
        for (const TColumn& column : std::as_const(FColumns))
            row << column.Value(stored, r);
        rows.append(row);
    }
    for (const QStringList& row : std::as_const(rows))
        for (qsizetype i = 0; i < row.size(); ++i)
            FWidths[i] = std::max(FWidths[i], row[i].size());
    QString text;
    for (const QStringList& row : std::as_const(rows)) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(FWidths[i] + 2) : row[i];
        // Blanks end no line; empty first columns keep theirs, or the row would slip left.
        while (line.endsWith(u' '))
            line.chop(1);
        text += line + u'\n';
    }
    return text;
}

QString RecordInFull(const TStoredRecord& stored)
{
    const QJsonObject r = StoredRecordJson(stored);
    const QJsonObject settings = r.value(QStringLiteral("settings")).toObject();
    QStringList settingTexts;
    for (auto it = settings.begin(); it != settings.end(); ++it)
        settingTexts << OneLineText(QStringLiteral("%1 %2").arg(it.key(), RecordValueText(it.value())));
    const QString series = Text(r, "series");
    QString text = QStringLiteral("unit ") + Text(r, "unit") + QStringLiteral(" at ") + Text(r, "station") +
                   QStringLiteral(", ") + LocalTime(r, "start") + QStringLiteral(" (") +
                   QString::number(double(Field(r, QStringLiteral("durationMs")).toInteger()) / 1000, 'f', 1) +
                   QStringLiteral(" s): ") + Text(r, "outcome") + u'\n';
    const auto line = [&text](const char* label, const QString& value) {
        text += QStringLiteral("  ") + QString::fromLatin1(label).leftJustified(16) + value + u'\n';
    };
    line("serial number",
         SerialNumberText(stored.Unit) + (series.isEmpty() ? QString() : QStringLiteral(", series ") + series));
    for (const auto& [label, key] : {std::pair{"operator", "operator"}, std::pair{"position", "position"}})
        line(label, Text(r, key).isEmpty() ? QStringLiteral("none") : Text(r, key));
    line("NAD", QStringLiteral("%1 before, %2 after").arg(Text(r, "nadBefore"), Text(r, "nadAfter")));
    line("platform", QStringLiteral("%1, kernel %2 before").arg(Text(r, "platform"), Text(r, "kernelVersion")));
    line("recipe", Text(r, "recipe").isEmpty() ? QStringLiteral("none") : Text(r, "recipe"));
    for (const auto& [label, file, hash, source] :
         {std::tuple{"kernel", "kernelFile", "kernelSha256", "kernelSourceSha256"},
          std::tuple{"program", "programFile", "programSha256", "programSourceSha256"}}) {
        const QString read = Text(r, source);
        line(label, Text(r, file).isEmpty()
                        ? QStringLiteral("not written")
                        : QStringLiteral("%1, SHA-256 %2").arg(Text(r, file), Text(r, hash)) +
                              (read.isEmpty() ? QString() : QStringLiteral(" (the file as read: ") + read + u')'));
    }
    line("settings", settingTexts.isEmpty() ? QStringLiteral("not written") : settingTexts.join(QStringLiteral(", ")));
    line("steps",
         QStringLiteral("serial %1, kernel %2, program %3, verify %4")
             .arg(Text(r, "steps.serial"), Text(r, "steps.kernel"), Text(r, "steps.program"), Text(r, "steps.verify")));
    line("link", QStringLiteral("%1 requests, %2 resent").arg(Text(r, "requests"), Text(r, "resent")));
    line("message", Text(r, "message"));
    for (const QString& fault : stored.Faults)
        line("in the store", OneLineText(fault));
    return text;
}
