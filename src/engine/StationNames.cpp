#include "StationNames.h"

#include <QList>

#include <algorithm>

namespace {

// A character shown as itself on one line; a blank is one only where blanks are allowed.
bool Shown(char32_t c, bool blanks)
{
    return QChar::isSpace(c) ? blanks && QChar::category(c) == QChar::Separator_Space : QChar::isPrint(c);
}

QString Refusal(const QString& name, int most, bool blanks)
{
    // By code point: a character beyond the 16-bit range is one character, not two halves.
    const QList<uint> characters = name.toUcs4();
    if (characters.isEmpty())
        return QStringLiteral("give a name");
    if (!std::all_of(characters.cbegin(), characters.cend(), [blanks](uint c) { return Shown(c, blanks); }))
        return blanks ? QStringLiteral("a name without control characters (newlines, tabs)")
                      : QStringLiteral("a name without blanks or control characters");
    if (characters.size() > most)
        return QStringLiteral("a name of at most %1 characters, not %2").arg(most).arg(characters.size());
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
    return Refusal(name, OperatorNameMost, true);
}

QString PositionNameRefusal(const QString& name)
{
    return Refusal(name, PositionNameMost, false);
}
