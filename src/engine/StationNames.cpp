#include "StationNames.h"

#include "RecordNames.h"

#include <QList>

#include <algorithm>

namespace {

// The rule of every name a record keeps (RecordNames), and a length of the name's own, counted
// by character: one beyond the 16-bit range is one, not two halves.
QString Refusal(const QString& name, int most)
{
    const QString fault = NameFault(name);
    if (!fault.isEmpty())
        return fault;
    if (name.toUcs4().size() > most)
        return QStringLiteral("longer than %1 characters").arg(most);
    return QString();
}

}   // namespace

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
    return given.mid(first, end - first);
}

QString OperatorNameRefusal(const QString& name)
{
    return Refusal(name, OperatorNameMost);
}

QString PositionNameRefusal(const QString& name)
{
    if (std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.isSpace() && !IsLineBreaking(c); }))
        return QStringLiteral("holds a blank");
    return Refusal(name, PositionNameMost);
}
