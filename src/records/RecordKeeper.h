// RecordKeeper: every unit's record reaches the record store, or waits in a fallback file
// on this machine until the store takes it again.
//
//   Keep(entry) -> the store, at once, whatever the fallback file is doing
//                  -> then a batch of the waiting records, unless another program replays them
//                  store unreachable, locked, full or refusing -> one JSON line appended to
//                  the fallback file (on the disk, cut back if a full disk cuts it short)
//                  -> Waiting
//                  the fallback file cannot be written either -> Lost: the caller stops
//                  before the next unit, since nothing could answer for it
//
//   Flush -> the fallback file renamed aside (FILE.replaying) in a moment under its lock, so
//            that appends go on meanwhile into a new one -> streamed a line at a time into
//            the store, a batch to a transaction -> after each batch, the lines it cannot
//            take appended to FILE.set-aside and the place reached marked (FILE.replaying.mark)
//            -> the file taken aside removed once every line is done
//
// Writing a record twice is harmless (each has a key of its own, and a record the store
// holds as it stands is skipped), so a replay cut short by a crash starts again from its last
// mark and duplicates nothing; a record that reached the store just before its connection
// broke may wait in the file and be offered again. A line under a key the store holds with
// other content is set aside and named, as is a line whose fields are out of range or form.
// Several programs on one machine may share a fallback file: a lock file beside it guards
// the appends and the rename, each a moment long; another lets one program at a time replay.
#pragma once

#include "RecordStore.h"

#include <QJsonObject>
#include <QString>

#include <memory>

enum class TKept { Stored, Waiting, Lost };

struct TKeepResult {
    TKept Kept = TKept::Stored;
    QString Text;   // what the operator is told; empty when the record was stored
    // What the operator is told whatever became of the record: lines of the fallback file
    // set aside, a serial number another unit holds already; empty: nothing.
    QString Notes;
};

class TRecordKeeper {
public:
    TRecordKeeper(std::shared_ptr<TRecordStore> store, QString fallbackPath);

    TRecordStore& Store() const { return *FStore; }
    const std::shared_ptr<TRecordStore>& SharedStore() const { return FStore; }
    const QString& FallbackPath() const { return FFallbackPath; }
    // Where lines of the fallback file that cannot be read, or that the store refused, go.
    QString SetAsidePath() const;

    TKeepResult Keep(const TStoredRecord& entry);
    // Replays the waiting records into the store, on its disk before the file lets go of them;
    // how many were written (-1: none could be tried), and the reason when some still wait
    // (error empty: none waits). Lines that hold no record, or one the store refuses, go to
    // SetAsidePath(), and notes names them; they hold back none of the others.
    int Flush(QString& error, QStringList* notes = nullptr);

    // unwritten-records-HASH.jsonl beside the default SQLite file, HASH from the store's
    // location: each store has its own, and records never reach a store they were not for.
    static QString DefaultFallbackPath(const TRecordStore& store);

private:
    struct TReplayed;
    // Flush, stopping after about most records (0: none), and waiting lockWaitMs at most for
    // the lock the appends take.
    int Replay(QString& error, QStringList* notes, int most, int lockWaitMs);
    // Renames the fallback file aside for a replay; false when there is none, or (error) it
    // could not be.
    bool TakeAside(int lockWaitMs, QString& error);
    // Replays the file taken aside from its mark on; true once every line is done and the
    // file gone, false when stopped (error says why, or most was reached).
    bool ReplayAside(TReplayed& replayed, int most, QString& error);
    bool Append(const TStoredRecord& entry, QString& error);
    QString ReplayingPath() const;
    QString MarkPath() const;

    const std::shared_ptr<TRecordStore> FStore;
    const QString FFallbackPath;
};
