/*
 * Sorts each non-blank line of fallback bytes into a usable record or a bad line with its reason;
 * ReadFallback splits at '\n' and numbers pieces from 1.
 */
#include "FallbackFile.h"

#include "RecordFields.h"

#include <QJsonDocument>
#include <QJsonParseError>

std::optional<TFallbackLine> ReadFallbackLine(const QByteArray& raw, qsizetype number)
{
    // One '\n' and then one '\r' come off, so "x\r\n" and "x" give the same Text.
    QByteArray line = raw.endsWith('\n') ? raw.chopped(1) : raw;
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.trimmed().isEmpty())
        return std::nullopt;
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &parse);
    QString why;
    if (parse.error != QJsonParseError::NoError)
        why = QStringLiteral("not a whole record (") + parse.errorString() + QStringLiteral(" at byte ") +
              QString::number(parse.offset) + u')';
    else if (!document.isObject())
        why = QStringLiteral("not a record");
    else
        why = StoredRecordFault(document.object());
    if (why.isEmpty())
        return TFallbackLine{number, line, document.object(), {}};
    return TFallbackLine{number, line, {}, why};
}

TFallbackContent ReadFallback(const QByteArray& bytes)
{
    TFallbackContent content;
    qsizetype number = 0;
    for (const QByteArray& raw : bytes.split('\n')) {
        // Blank lines still take a number, so numbers match an editor's; the empty piece after a
        // final '\n' is blank and dropped.
        const std::optional<TFallbackLine> line = ReadFallbackLine(raw, ++number);
        if (line)
            (line->Why.isEmpty() ? content.Entries : content.Bad).append(*line);
    }
    return content;
}
