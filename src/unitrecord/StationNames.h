// StationNames: the rules for the names an operator gives a station, which go into every
// unit's record, listing and log line: the operator's own name and the fixture positions'.
// Each check says why a name cannot be kept, in words the caller puts after what it names
// ("--operator: ", "positions.txt line 4: "), and nothing when it can: the command line and
// the station window refuse alike, and the record store holds every record to them, a
// replayed one as a live one (RecordFields).
#pragma once

#include <QString>

// Longest operator name kept, in characters.
constexpr int OperatorNameMost = 64;
// Longest fixture position name, in characters: a label on a fixture ("A1", "left-12").
constexpr int PositionNameMost = 16;

// The operator's name as kept: without the blanks at its ends (a newline or a tab stays, to
// be refused).
QString OperatorName(const QString& given);
// Why the name (as OperatorName keeps it) cannot be kept: what NameFault refuses in every
// name a record keeps (empty, control characters, ...), or longer than OperatorNameMost;
// empty when it can.
QString OperatorNameRefusal(const QString& name);
// Why a fixture position name cannot be kept: a blank in it, what NameFault refuses, or
// longer than PositionNameMost; empty when it can.
QString PositionNameRefusal(const QString& name);
