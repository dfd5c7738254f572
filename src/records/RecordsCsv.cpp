#include "RecordsCsv.h"

#include <QStringList>

namespace {

// The export's columns: every field of a record but its key, the settings spread into theirs;
// each handed to column with its field and its key among the settings (empty: none).
template <typename TColumn>
void EachColumn(TColumn column)
{
    for (const TRecordField& field : RecordFields()) {
        if (field.Type() == TFieldType::Settings)
            for (const QString& key : SettingsKeys())
                column(field, key);
        else if (QLatin1String(field.Path) != QLatin1String("key"))
            column(field, QString());
    }
}

QString CsvField(const QString& text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    return u'"' + QString(text).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
}

}   // namespace

QString RecordsCsvHeader()
{
    QStringList names;
    EachColumn([&names](const TRecordField& field, const QString& key) {
        names << QLatin1String(field.Path) + (key.isEmpty() ? QString() : u'.' + key);
    });
    return names.join(u',') + u'\n';
}

QString RecordsCsvLine(const TStoredRecord& stored)
{
    // Field by field, with no JSON of the whole record between: an export of a million
    // records makes a million lines.
    QString line;
    line.reserve(1024);
    const TRecordField* last = nullptr;
    QJsonObject settings;
    EachColumn([&](const TRecordField& field, const QString& key) {
        if (key.isEmpty()) {
            line += CsvField(StoredFieldText(field, stored));
        } else {
            if (&field != last)
                settings = StoredFieldValue(field, stored).toObject();
            last = &field;
            line += CsvField(RecordValueText(settings.value(key)));
        }
        line += u',';
    });
    line.back() = u'\n';
    return line;
}

QString RecordsCsv(const QList<TStoredRecord>& records)
{
    QString text = RecordsCsvHeader();
    for (const TStoredRecord& stored : records)
        text += RecordsCsvLine(stored);
    return text;
}
