/*
 * Builds the operator and fixture position rules on NameFault, each with its own length bound.
 */
#include "StationNames.h"

#include "RecordNames.h"

#include <algorithm>

QString OperatorName(const QString& given)
{
    // Blanks only: a newline or a tab at an end is refused, not quietly dropped.
    const auto blank = [](QChar c) { return c.category() == QChar::Separator_Space; };
    qsizetype first = 0;
    qsizetype end = given.size();
    while (first < end && blank(given[first]))
        ++first;
    while (end > first && blank(given[end - 1]))
        --end;
    // An all-blank name comes out empty, as first meets end.
    return given.mid(first, end - first);
}

QString OperatorNameRefusal(const QString& name)
{
    return NameFault(name, OperatorNameMost);
}

QString PositionNameRefusal(const QString& name)
{
    // Only blanks that are not line-breaking: "A 1" is refused here, while "A\t1" falls through to
    // NameFault's control-character refusal.
    if (std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.isSpace() && !IsLineBreaking(c); }))
        return QStringLiteral("holds a blank");
    return NameFault(name, PositionNameMost);
}
