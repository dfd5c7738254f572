// Positions: the fixture positions file, which names the place on the fixture of each unit
// address, so that rows, records and listings say "A1" where the operator looks, and a unit
// at an address the file does not list is left alone.
//
//   # fixture 1, upper row          a comment: from '#' to the end of the line
//   127.0.0.2   A1                  ADDRESS NAME, blanks or tabs between
//                                   blank lines are passed over
//
// An address is dotted IPv4 text of a unit (not 0.0.0.0 or 255.255.255.255); a name is at
// most PositionNameMost characters without blanks (StationNames). A file is refused whole,
// in words naming its line, for a duplicate address or name, a malformed line, address or
// name, a line that is no UTF-8 text, no position at all, or a file that cannot be read or
// is far too big for one.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

struct TPositions {
    QString File;                    // as the operator named it
    QHash<QString, QString> Names;   // by address, in the dotted text discovery gives

    bool Lists(const QString& ip) const { return Names.contains(ip); }
    // The position of the unit at ip; empty when the file does not list it.
    QString NameOf(const QString& ip) const { return Names.value(ip); }
};

// The positions of the file's text; false and why, "FILE line N: ...", when it is refused.
bool ParsePositions(const QByteArray& text, const QString& file, TPositions& positions, QString& error);
// The positions of the file; false and why, naming the file, when it is refused.
bool ReadPositions(const QString& file, TPositions& positions, QString& error);
