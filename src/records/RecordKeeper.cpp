#include "RecordKeeper.h"

#include "FallbackFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

#include <algorithm>
#include <optional>

#include <unistd.h>

namespace {

// How long an append waits for the lock: a record is at stake. A replay waits less: the
// appends hold it a moment, and what it cannot take now waits for the next replay.
constexpr int LockWaitMs = 10000;
constexpr int TakeAsideWaitMs = 1000;
// Records written to the store in one transaction while a file is replayed.
constexpr int BatchSize = 250;
// How many lines a replay may go past its mark before it marks again.
constexpr qsizetype MarkEvery = 2000;
// The waiting records a unit's Keep takes along into the store: a few milliseconds' worth.
constexpr int KeepDrains = 100;
// No record is nearly this long: a longer line is read no further into memory.
constexpr qint64 LineLimit = qint64(1) << 20;
// The lines set aside, and the clashes, that a replay's summary names one by one.
constexpr int NamedAtMost = 20;

QString UnitText(const TUnitRecord& unit)
{
    QString text = unit.IP;
    const int serial = unit.Serial;
    const int taken = unit.SerialTaken;
    if (taken > 0)
        text += QStringLiteral(" (serial number %1 taken)").arg(taken);
    else if (serial > 0)
        text += QStringLiteral(" (serial number %1)").arg(serial);
    return text;
}

// Why lockPath, the lock of path, could not be had, in the lock's own terms: a full disk or a
// folder that is not one is no other program's doing.
QString LockFailure(const QLockFile& lock, const QString& path, const QString& lockPath)
{
    switch (lock.error()) {
    case QLockFile::LockFailedError: {
        qint64 pid = 0;
        QString host, application;
        if (lock.getLockInfo(&pid, &host, &application))
            return path + QStringLiteral(" is in use by ") + application + QStringLiteral(" (process ") +
                   QString::number(pid) + QStringLiteral(" on ") + host + u')';
        return path + QStringLiteral(" is in use by another program");
    }
    case QLockFile::PermissionError:
        return QStringLiteral("can't make the lock file ") + lockPath + QStringLiteral(": no permission");
    case QLockFile::NoError:
    case QLockFile::UnknownError:
        break;
    }
    return QStringLiteral("can't make the lock file ") + lockPath +
           QStringLiteral(" (is the disk full, or its folder no folder?)");
}

// Appends lines to the file at path and waits for the disk. The file ends with a line end
// first (a crash may have cut its last line short), and goes back to its old length when
// the append fails (a full disk), so that no half line is left for the next to be glued to.
bool AppendDurably(const QString& path, QByteArray lines, QString& error)
{
    QFile file(path);
    // Unbuffered: what a failed write left is known, and nothing is written again at close.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        error = file.errorString();
        return false;
    }
    const qint64 length = file.size();
    if (length > 0 && file.seek(length - 1) && file.read(1) != "\n")
        lines.prepend('\n');
    if (file.seek(length) && file.write(lines) == lines.size() && ::fsync(file.handle()) == 0)
        return true;
    error = file.errorString();
    if (!file.resize(length) || ::fsync(file.handle()) != 0)
        error += QStringLiteral("; and it could not be cut back to its old length: ") + file.errorString();
    return false;
}

// The next line of the file, its end included, read into buffer (of LineLimit bytes, made
// once for the whole file). A longer line is cut there, and the rest of it passed over.
QByteArray NextLine(QFile& file, QByteArray& buffer)
{
    const auto read = [&] { return std::max<qint64>(file.readLine(buffer.data(), buffer.size()), 0); };
    const QByteArray line(buffer.constData(), read());
    if (!line.endsWith('\n'))
        while (!file.atEnd() && !QByteArrayView(buffer.constData(), read()).endsWith('\n')) {
        }
    return line;
}

// How far a replay of the file taken aside got: the byte past the last line done, and that
// line's number.
struct TMark {
    qint64 Offset = 0;
    qsizetype Line = 0;
};

TMark ReadMark(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> words = file.readAll().trimmed().split(' ');
    bool offset = false, line = false;
    TMark mark{words.value(0).toLongLong(&offset), qsizetype(words.value(1).toLongLong(&line))};
    return offset && line && mark.Offset >= 0 && mark.Line >= 0 ? mark : TMark{};
}

// A list of what a replay names, at most NamedAtMost of them, and how many more there were.
QString Named(const QStringList& named, qsizetype all)
{
    return named.join(QStringLiteral("; ")) +
           (all > named.size() ? QStringLiteral("; and %1 more").arg(all - named.size()) : QString());
}

}   // namespace

struct TRecordKeeper::TReplayed {
    int Written = 0;
    qsizetype SetAside = 0;
    QStringList Named;   // the lines set aside, at most NamedAtMost, each with its reason
    qsizetype Clashes = 0;
    QStringList Clash;   // at most NamedAtMost
};

TRecordKeeper::TRecordKeeper(std::shared_ptr<TRecordStore> store, QString fallbackPath)
    : FStore(std::move(store)), FFallbackPath(std::move(fallbackPath))
{
}

QString TRecordKeeper::DefaultFallbackPath(const TRecordStore& store)
{
    const QByteArray hash = QCryptographicHash::hash(store.Location().toUtf8(), QCryptographicHash::Sha256).toHex();
    return QFileInfo(TRecordStore::DefaultPath())
        .dir()
        .filePath(QStringLiteral("unwritten-records-%1.jsonl").arg(QString::fromLatin1(hash.left(12))));
}

TKeepResult TRecordKeeper::Keep(const TStoredRecord& entry)
{
    QString why;
    QStringList notes;
    TWriteNotes written;
    // Straight into a store that takes it: a replay of the fallback file in another program
    // is no reason for a unit's record to wait, let alone be lost.
    if (FStore->Write(entry, why, TRecordStore::TDurability::Soon, &written)) {
        if (!written.Clash.isEmpty())
            notes << written.Clash;
        // The store is back: a batch of the waiting records follows, without waiting for a
        // lock; what remains goes with the next units, or the next replay.
        QString waiting;
        Replay(waiting, &notes, KeepDrains, 0);
        return {TKept::Stored, {}, notes.join(QStringLiteral("; "))};
    }
    if (!written.Clash.isEmpty())
        notes << written.Clash;
    QString kept;
    if (Append(entry, kept))
        return {TKept::Waiting,
                QStringLiteral("the record of ") + UnitText(entry.Unit) + QStringLiteral(" waits in ") + FFallbackPath +
                    QStringLiteral(" until the store takes it: ") + why,
                notes.join(QStringLiteral("; "))};
    return {TKept::Lost,
            QStringLiteral("the record of ") + UnitText(entry.Unit) +
                QStringLiteral(" could be kept neither in the store (") + why + QStringLiteral(") nor in ") +
                FFallbackPath + QStringLiteral(" (") + kept + QStringLiteral("): ") +
                QString::fromUtf8(StoredRecordJsonLine(entry)).trimmed(),
            notes.join(QStringLiteral("; "))};
}

int TRecordKeeper::Flush(QString& error, QStringList* notes)
{
    return Replay(error, notes, 0, TakeAsideWaitMs);
}

int TRecordKeeper::Replay(QString& error, QStringList* notes, int most, int lockWaitMs)
{
    if (!FStore->OpenError().isEmpty()) {
        error = FStore->OpenError();
        return -1;
    }
    if (!QFileInfo::exists(FFallbackPath) && !QFileInfo::exists(ReplayingPath()))
        return 0;
    // One replay at a time; the appends go on meanwhile.
    const QString replayLock = FFallbackPath + QStringLiteral(".replay.lock");
    QLockFile replaying(replayLock);
    replaying.setStaleLockTime(0);   // a replay may be long: only a dead program's lock is stale
    if (!replaying.tryLock(0)) {
        error = LockFailure(replaying, FFallbackPath, replayLock);
        return -1;
    }
    // What a replay cut short left aside goes first, then what waits in the file now.
    TReplayed replayed;
    if ((!QFileInfo::exists(ReplayingPath()) || ReplayAside(replayed, most, error)) &&
        (most == 0 || replayed.Written < most) && TakeAside(lockWaitMs, error))
        ReplayAside(replayed, most, error);
    if (notes && replayed.SetAside > 0)
        *notes << QString::number(replayed.SetAside) + QStringLiteral(" lines of ") + FFallbackPath +
                      QStringLiteral(" hold no record the store takes, and are set aside in ") + SetAsidePath() +
                      QStringLiteral(" (") + Named(replayed.Named, replayed.SetAside) + u')';
    if (notes && replayed.Clashes > 0)
        *notes << Named(replayed.Clash, replayed.Clashes);
    return replayed.Written;
}

bool TRecordKeeper::TakeAside(int lockWaitMs, QString& error)
{
    QLockFile lock(FFallbackPath + QStringLiteral(".lock"));
    if (!lock.tryLock(lockWaitMs)) {
        error = LockFailure(lock, FFallbackPath, FFallbackPath + QStringLiteral(".lock"));
        return false;
    }
    if (!QFileInfo::exists(FFallbackPath))
        return false;
    QFile::remove(MarkPath());
    QFile file(FFallbackPath);
    if (!file.rename(ReplayingPath())) {
        error = QStringLiteral("can't rename ") + FFallbackPath + QStringLiteral(" to ") + ReplayingPath() +
                QStringLiteral(" to replay it: ") + file.errorString();
        return false;
    }
    return true;
}

bool TRecordKeeper::ReplayAside(TReplayed& replayed, int most, QString& error)
{
    QFile file(ReplayingPath());
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("can't read ") + ReplayingPath() + QStringLiteral(": ") + file.errorString();
        return false;
    }
    TMark mark = ReadMark(MarkPath());
    if (mark.Offset > file.size() || !file.seek(mark.Offset)) {
        mark = {};
        file.seek(0);
    }
    qsizetype marked = mark.Line;
    QByteArray buffer(LineLimit, Qt::Uninitialized);
    const int batch = most > 0 ? std::min(most, BatchSize) : BatchSize;
    for (;;) {
        QList<TFallbackLine> records, aside;
        qsizetype number = mark.Line;
        while (records.size() + aside.size() < batch && !file.atEnd())
            if (const std::optional<TFallbackLine> line = ReadFallbackLine(NextLine(file, buffer), ++number))
                (line->Why.isEmpty() ? records : aside) << *line;
        if (number == mark.Line)
            break;
        // The batch is on the store's disk before the mark goes past it: a crash in between
        // offers it again, and the store skips what it holds.
        QList<QJsonObject> entries;
        for (const TFallbackLine& line : std::as_const(records))
            entries << line.Entry;
        QList<TWriteNotes> written;
        if (!entries.isEmpty() && !FStore->WriteEntries(entries, written, error))
            return false;
        for (qsizetype i = 0; i < records.size(); ++i) {
            const TWriteNotes& one = written[i];
            if (one.Refused)
                aside << TFallbackLine{records[i].Number, records[i].Text, {}, one.Refusal};
            else if (!one.Duplicate)
                ++replayed.Written;
            if (!one.Clash.isEmpty() && replayed.Clashes++ < NamedAtMost)
                replayed.Clash << one.Clash;
        }
        if (!aside.isEmpty()) {
            std::sort(aside.begin(), aside.end(),
                      [](const TFallbackLine& a, const TFallbackLine& b) { return a.Number < b.Number; });
            QByteArray lines;
            for (const TFallbackLine& line : std::as_const(aside)) {
                lines += line.Text + '\n';
                if (replayed.SetAside++ < NamedAtMost)
                    replayed.Named << QStringLiteral("line ") + QString::number(line.Number) + QStringLiteral(": ") +
                                          line.Why;
            }
            QString why;
            // They stay where they are rather than be lost.
            if (!AppendDurably(SetAsidePath(), lines, why)) {
                error = QStringLiteral("can't set lines of ") + ReplayingPath() + QStringLiteral(" aside in ") +
                        SetAsidePath() + QStringLiteral(": ") + why;
                return false;
            }
        }
        mark = {file.pos(), number};
        const bool stop = most > 0 && replayed.Written >= most;
        // Lines set aside must not be set aside again after a crash; records, offered again,
        // are skipped, so the mark may lag behind them a little, and spares the disk a sync.
        if (!aside.isEmpty() || stop || mark.Line - marked >= MarkEvery) {
            QSaveFile saved(MarkPath());
            const QByteArray text = QByteArray::number(mark.Offset) + ' ' + QByteArray::number(mark.Line) + '\n';
            if (!saved.open(QIODevice::WriteOnly) || saved.write(text) != text.size() || !saved.commit()) {
                error = QStringLiteral("can't write ") + MarkPath() + QStringLiteral(": ") + saved.errorString();
                return false;
            }
            marked = mark.Line;
        }
        if (stop)
            return false;
    }
    file.close();
    // The mark first: a mark without its file would be taken for the next file's.
    if ((QFile::exists(MarkPath()) && !QFile::remove(MarkPath())) || !QFile::remove(ReplayingPath())) {
        error = QStringLiteral("can't remove ") + ReplayingPath() + QStringLiteral(" once replayed");
        return false;
    }
    return true;
}

bool TRecordKeeper::Append(const TStoredRecord& entry, QString& error)
{
    QDir().mkpath(QFileInfo(FFallbackPath).path());
    QLockFile lock(FFallbackPath + QStringLiteral(".lock"));
    if (!lock.tryLock(LockWaitMs)) {
        error = LockFailure(lock, FFallbackPath, FFallbackPath + QStringLiteral(".lock"));
        return false;
    }
    // On the disk before the next unit starts: the record may be all that tells of it.
    return AppendDurably(FFallbackPath, StoredRecordJsonLine(entry), error);
}

QString TRecordKeeper::SetAsidePath() const
{
    return FFallbackPath + QStringLiteral(".set-aside");
}

QString TRecordKeeper::ReplayingPath() const
{
    return FFallbackPath + QStringLiteral(".replaying");
}

QString TRecordKeeper::MarkPath() const
{
    return ReplayingPath() + QStringLiteral(".mark");
}
