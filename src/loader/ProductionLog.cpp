/*
 * Builds the production log's columns and lines, finds where the log lives, and appends to it.
 * PrepareLogEntry fills an entry before a send. ProductionLogLine stamps the entry into one CR LF
 * line, and AppendProductionLog writes that line under a lock shared by every thread of the
 * process. ProductionLogWritable checks the same path beforehand without leaving a new file
 * behind.
 */
#include "ProductionLog.h"

#include "PlainFile.h"
#include "ProgramFolders.h"
#include "RecordNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// A step that is asked for starts as "err" until the send marks it done; one not asked for stays
// "---".
QString StartResult(bool checked)
{
    return checked ? QStringLiteral("err") : QStringLiteral("---");
}

// The production log of the program whose executable's name is baseName.
QString LogOfProgram(const QString& baseName)
{
    return QDir(WritableProgramFolder()).filePath(baseName + QStringLiteral(".log"));
}

}   // namespace

QString NineDigits(int32_t value)
{
    // Precision 9 pads with zeros to at least nine digits: 1234 gives "000001234", -5 gives
    // "-000000005", and longer numbers keep every digit.
    return QString::asprintf("%.*d", 9, value);
}

TProductionLogEntry PrepareLogEntry(int32_t nad, const TJob& job, const QString& unitKernel)
{
    TProductionLogEntry entry;
    // -1 means no NAD; the word is padded to nine characters so the columns stay aligned.
    entry.Nad = nad == -1 ? QStringLiteral("none     ") : NineDigits(nad);
    entry.Serial = job.Serial.Write ? NineDigits(job.Serial.Number) : QStringLiteral("---------");
    entry.SerialResult = StartResult(job.Serial.Write);
    entry.KernelVersion = job.Kernel ? QStringLiteral("v") + unitKernel : QStringLiteral("------");
    entry.KernelResult = StartResult(job.Kernel.has_value());
    entry.ProgramResult = StartResult(job.Program.has_value());
    // Only the file name goes into the line, never its folder.
    entry.ProgramFile = job.Program ? QFileInfo(job.Program->Path).fileName() : QStringLiteral("-");
    return entry;
}

QString ProductionLogLine(const TProductionLogEntry& entry, const QDateTime& moment)
{
    // Only the version and the file name pass through OneLineText; the other columns are used as
    // built.
    return moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" nad ") + entry.Nad +
           QStringLiteral(" serial ") + entry.Serial + u' ' + entry.SerialResult + QStringLiteral(" kernel ") +
           OneLineText(entry.KernelVersion) + u' ' + entry.KernelResult + QStringLiteral(" plc ") +
           entry.ProgramResult + QStringLiteral(" (") + OneLineText(entry.ProgramFile) + QStringLiteral(")\r\n");
}

QString DefaultProductionLogPath()
{
    // completeBaseName drops only the last suffix, so "loader.tar.gz" gives "loader.tar".
    return LogOfProgram(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
}

QString WindowProductionLogPath()
{
    return LogOfProgram(QStringLiteral("OrvelBinLoader"));
}

bool AppendProductionLog(const QString& path, const QString& line, QString* error)
{
    // Units flashed at once on several threads share the log: one line at a time, whole.
    static QMutex writer;
    // One static mutex for the whole process, held through open, write, flush and close, so lines
    // never interleave.
    const QMutexLocker lock(&writer);
    QFile file(path);
    const QByteArray bytes = line.toUtf8();
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size() &&
                         file.flush();
    file.close();
    // Errors that appear at close are caught too, because file.error() is checked after closing.
    if (!written || file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool ProductionLogWritable(const QString& path, QString& error)
{
    error = NotPlainFile(path);
    if (!error.isEmpty())
        return false;
    // Recorded before opening, since opening in Append mode creates the file.
    const bool existed = QFileInfo::exists(path);
    QFile file(path);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Append);
    if (!ok) {
        error = QFileInfo(path).absoluteDir().exists() ? file.errorString() : QStringLiteral("its folder is not there");
    } else if (::write(file.handle(), "", 0) != 0) {
        // A file that opens but takes no writes (/proc/version) says so at a write of nothing.
        error = QString::fromLocal8Bit(std::strerror(errno));
        ok = false;
    }
    file.close();
    // Only a file this check created is removed, so an existing log is never deleted.
    if (!existed)
        file.remove();
    return ok;
}
