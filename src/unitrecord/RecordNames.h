// RecordNames: the rule for every name an operator gives that goes into records, listings
// and log lines (a station, a series of serial numbers, a recipe), whichever front end takes
// it: one line, shown as typed, never mistaken for no name or for another name.
#pragma once

#include <QString>

// A character that breaks the one line a name is shown on, or turns the text around it:
// controls, line and paragraph separators, and invisible format characters such as
// direction overrides.
bool IsLineBreaking(QChar c);

// Why text would not stay on the one line it is shown on ("holds control characters ..."):
// it holds a line-breaking character; empty when it does not. The rule of a file's name in a
// record, and part of NameFault.
QString LineFault(const QString& text);

constexpr int MaxNameLength = 200;

// Why name is no such name, in words without the field ("begins or ends with a blank");
// empty when it is one. A name holds no line-breaking character (at an end neither: that is
// no blank), is not empty, does not begin or end with a blank, is at most most characters
// (one beyond the 16-bit range is one, not two halves) and is valid Unicode.
QString NameFault(const QString& name, int most = MaxNameLength);

// text on one line, as a log line or a message shows what it was given: each line-breaking
// character as \xNN (\uNNNN beyond 0xFF), the backslash itself as \x5c, so that an escape is
// never ambiguous.
QString OneLineText(const QString& text);
