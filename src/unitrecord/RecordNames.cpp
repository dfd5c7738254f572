/*
 * Checks the names that go into records and shows text on one line: IsLineBreaking sorts
 * characters by Unicode category, NameFault runs LineFault before its blank, length and encoding
 * checks, and OneLineText escapes exactly the characters LineFault refuses, plus the backslash.
 */
#include "RecordNames.h"

#include <QList>

#include <algorithm>

bool IsLineBreaking(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString LineFault(const QString& text)
{
    if (std::any_of(text.cbegin(), text.cend(), IsLineBreaking))
        return QStringLiteral("holds control characters (newlines, tabs, line separators, direction overrides)");
    return QString();
}

QString NameFault(const QString& name, int most)
{
    // Before the blanks: isSpace takes a newline, a tab or a next-line control for one.
    if (const QString fault = LineFault(name); !fault.isEmpty())
        return fault;
    // As trimmed() has it, without a copy: every name of every record a replay reads is asked.
    const auto blank = [](QChar c) { return c.isSpace(); };
    if (std::all_of(name.cbegin(), name.cend(), blank))
        return QStringLiteral("empty or blanks alone");
    // Only reached with a character to look at: all_of is true on an empty name, which was refused
    // above.
    if (blank(name.front()) || blank(name.back()))
        return QStringLiteral("begins or ends with a blank");
    // The UTF-16 size is never below the count of code points, so the UCS-4 copy is made only when
    // the name might be too long: with most 16, ten characters past 0xFFFF are 20 halves but 10
    // code points, and pass.
    if (name.size() > most && name.toUcs4().size() > most)
        return QStringLiteral("longer than %1 characters").arg(most);
    if (name.contains(QChar::ReplacementCharacter) || !name.isValidUtf16())
        return QStringLiteral("holds characters that are not valid UTF-8");
    return QString();
}

QString OneLineText(const QString& text)
{
    QString escaped;
    for (const QChar c : text) {
        if (IsLineBreaking(c) || c == u'\\')
            escaped += c.unicode() < 0x100 ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                                           : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}
