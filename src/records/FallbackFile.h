// FallbackFile: reads the fallback file of unwritten records, as a crash, a full disk or
// another program may have left it, into the records it holds and the lines it cannot use:
// a line at a time (ReadFallbackLine, as a replay streams a file of any size), or the whole
// of its bytes (ReadFallback). Pure functions of the bytes, so that every file it may meet
// can be tried on them.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

struct TFallbackLine {
    qsizetype Number = 0;   // from 1, as an editor counts lines
    QByteArray Text;        // the line without its end
    QJsonObject Entry;      // the record (Entries only)
    QString Why;            // why the line cannot be used (Bad only)
};

struct TFallbackContent {
    QList<TFallbackLine> Entries;   // in the file's order
    QList<TFallbackLine> Bad;       // not blank, and no record: cut short, glued, or not one of ours
};

// One line as read from the file, its end included or not; nothing for a blank line. A line
// holds a record when it is one JSON object whose every field is in its range and form
// (StoredRecordFault); otherwise Why says what is wrong with it.
std::optional<TFallbackLine> ReadFallbackLine(const QByteArray& raw, qsizetype number);
TFallbackContent ReadFallback(const QByteArray& bytes);
