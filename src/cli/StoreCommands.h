// StoreCommands: orvel-loader serials, records and store, over the record store alone; nothing is
// sent to any unit.
//
//   serials set --series S --next N   the series goes on from N
//   serials show [--series S]         each series, its next number and how many it gave
//   serials ledger [--series S] [--since T]  every number given, by whom and when, and
//                                     whether a unit record answers for it
//   records [filters]                 a table; with --serial N everything about that unit,
//                                     the ledger's entry first; --csv or --json (one
//                                     object a line) to export
//
// Results go to out, refusals of the store to err, in words; exit code 4 when the store
// could not be opened or refused, 1 when out could not take the listing whole (a full disk;
// a reader that went away, | head, is no failure).
#pragma once

#include "LoaderOptions.h"
#include "RecordsCsv.h"

#include <QJsonObject>
#include <QList>

#include <cstdio>
#include <functional>

int RunStoreCommand(const TLoaderOptions& options, FILE* out, FILE* err);

// The records table, a page at a time, in constant memory: each column as wide as the
// first page needs (its header at least), and wider from a later row on whose value needs
// more. Every value shows on its row's one line, control characters as \xNN (OneLineText).
class TRecordsTable {
public:
    TRecordsTable();
    // The page's lines; the header's before the first page's.
    QString Page(const QList<TStoredRecord>& records);

private:
    struct TColumn {
        const char* Name;
        std::function<QString(const TStoredRecord&, const QJsonObject&)> Value;
    };
    QList<TColumn> FColumns;
    QList<qsizetype> FWidths;   // empty: no page yet
};

// Everything about one record, as records --serial shows a unit's history, on lines of its own.
QString RecordInFull(const TStoredRecord& record);
