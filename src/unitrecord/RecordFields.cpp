#include "RecordFields.h"

#include "uEthernetUtils.h"

#include <QHash>

#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>

namespace {

using U = TUnitRecord;
using S = TStoredRecord;

constexpr TColumnRule Required = TColumnRule::Required;
constexpr TColumnRule Key = TColumnRule::Key;

const TRecordField Fields[] = {
    {"id", nullptr, &S::Id},
    {"start", "started", &U::Started, 1, Required},
    {"end", "ended", &U::Ended, 1},
    {"station", "station", &S::Station, 1, Required},
    {"unit", "unit_ip", &U::IP, 1, Required},
    {"outcome", "outcome", &U::Outcome, 1, Required},
    {"nadBefore", "nad_before", &U::NadBefore, 1},
    {"nadAfter", "nad_after", &U::NadAfter, 1},
    {"serial", "serial", &U::Serial, 1},
    {"serialTaken", "serial_taken", &U::SerialTaken, 1},
    {"series", "series", &S::Series, 1},
    {"platform", "platform", &U::Platform, 1},
    {"kernelVersion", "kernel_version", &U::KernelVersion, 1},
    {"kernelFile", "kernel_file", &U::KernelFile, 1},
    {"kernelSha256", "kernel_sha256", &U::KernelSha256, 1},
    {"programFile", "program_file", &U::ProgramFile, 1},
    {"programSha256", "program_sha256", &U::ProgramSha256, 1},
    {"recipe", "recipe", &U::Recipe, 4},
    {"kernelSourceSha256", "kernel_source_sha256", &U::KernelSourceSha256, 4},
    {"programSourceSha256", "program_source_sha256", &U::ProgramSourceSha256, 4},
    {"settings", "settings", &U::Settings, 1},
    {"steps.serial", "serial_step", &U::SerialStep, 1},
    {"steps.kernel", "kernel_step", &U::KernelStep, 1},
    {"steps.program", "program_step", &U::ProgramStep, 1},
    {"steps.verify", "verify_step", &U::VerifyStep, 1},
    {"durationMs", "duration_ms", &U::DurationMs, 1},
    {"requests", "requests", &U::Requests, 1},
    {"resent", "resent", &U::Resent, 1},
    {"message", "message", &U::Message, 1},
    {"failure", "failure", &U::Failure, 5},
    {"reworkOf", "rework_of", &U::ReworkOf, 7},
    {"operator", "operator_name", &U::Operator, 8},
    {"position", "fixture_position", &U::Position, 8},
    {"key", "record_key", &S::Key, 1, Key},
};

using H = TKernelHeader;

// A code by its name: the first of 0 to 255 whose name it is; 0 when none is. The names are
// looked up once: a listing of a million records reads two of them in every record.
template <QString (*Name)(uint16_t)>
uint16_t CodeNamed(const QString& text)
{
    static const QHash<QString, uint16_t> codes = [] {
        QHash<QString, uint16_t> all;
        for (int code = 255; code >= 0; --code)
            all.insert(Name(uint16_t(code)), uint16_t(code));
        return all;
    }();
    return codes.value(text, 0);
}

// The fields of "settings": the configuration header as the operator reads it, and back.
struct TSettingsField {
    const char* Key;
    QJsonValue (*Get)(const H& header);
    void (*Set)(H& header, const QJsonValue& value);
};

const TSettingsField SettingsFields[] = {
    {"nadAlias", [](const H& h) -> QJsonValue { return qint64(h.NadAlias); },
     [](H& h, const QJsonValue& v) { h.NadAlias = uint32_t(v.toInteger()); }},
    {"hardwareModel", [](const H& h) -> QJsonValue { return HardwareModelName(h.HardwareModel); },
     [](H& h, const QJsonValue& v) { h.HardwareModel = CodeNamed<HardwareModelName>(v.toString()); }},
    {"iexBaudRate", [](const H& h) -> QJsonValue { return IEXBaudRateText(h.IEXBaudRate); },
     [](H& h, const QJsonValue& v) { h.IEXBaudRate = CodeNamed<IEXBaudRateText>(v.toString()); }},
    {"ipAddress", [](const H& h) -> QJsonValue { return IPToStr(h.IPAddress); },
     [](H& h, const QJsonValue& v) { h.IPAddress = StrToIPDef(v.toString(), 0); }},
    {"subnetMask", [](const H& h) -> QJsonValue { return IPToStr(h.SubnetMask); },
     [](H& h, const QJsonValue& v) { h.SubnetMask = StrToIPDef(v.toString(), 0); }},
    {"gateway", [](const H& h) -> QJsonValue { return IPToStr(h.Gateway); },
     [](H& h, const QJsonValue& v) { h.Gateway = StrToIPDef(v.toString(), 0); }},
    {"dnsServer", [](const H& h) -> QJsonValue { return IPToStr(h.DNSServer); },
     [](H& h, const QJsonValue& v) { h.DNSServer = StrToIPDef(v.toString(), 0); }},
};

template <typename... F>
struct TOverloaded : F... {
    using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates (the fuzz build's clang).
template <typename... F>
TOverloaded(F...) -> TOverloaded<F...>;

enum class TTimes { Local, Utc };

QJsonValue FieldValue(const TRecordField& field, const TStoredRecord& stored, TTimes times)
{
    const TUnitRecord& unit = stored.Unit;
    return std::visit(TOverloaded{
                          [&](QString U::*m) -> QJsonValue { return unit.*m; },
                          [&](int32_t U::*m) -> QJsonValue { return unit.*m; },
                          [&](uint64_t U::*m) -> QJsonValue { return qint64(unit.*m); },
                          [&](TStepResult U::*m) -> QJsonValue { return StepResultText(unit.*m); },
                          [&](TUnitOutcome U::*m) -> QJsonValue { return OutcomeText(unit.*m); },
                          [&](QDateTime U::*m) -> QJsonValue {
                              return times == TTimes::Utc ? UtcText(unit.*m) : (unit.*m).toString(Qt::ISODateWithMs);
                          },
                          [&](TKernelHeader U::*m) -> QJsonValue {
                              if (!unit.SettingsWritten)
                                  return QJsonValue::Undefined;
                              QJsonObject json;
                              for (const TSettingsField& setting : SettingsFields)
                                  json.insert(QLatin1String(setting.Key), setting.Get(unit.*m));
                              return json;
                          },
                          [&](TOperationFailure U::*m) -> QJsonValue {
                              // A record kept before failures had kinds: its unit failed of a cause unknown.
                              const bool unknown = (unit.*m).Kind == TFailureKind::None &&
                                                   unit.Outcome != TUnitOutcome::Succeeded;
                              return unknown ? QStringLiteral("unknown") : FailureKindName((unit.*m).Kind);
                          },
                          [&](qint64 (U::*m)() const) -> QJsonValue { return (unit.*m)(); },
                          [&](QString S::*m) -> QJsonValue { return stored.*m; },
                          [&](qint64 S::*m) -> QJsonValue {
                              return stored.*m < 0 ? QJsonValue::Undefined : QJsonValue(stored.*m);
                          },
                      },
                      field.Member);
}

void SetFieldValue(const TRecordField& field, TStoredRecord& stored, const QJsonValue& value)
{
    TUnitRecord& unit = stored.Unit;
    std::visit(TOverloaded{
                   [&](QString U::*m) { unit.*m = value.toString(); },
                   [&](int32_t U::*m) { unit.*m = int32_t(value.toInteger(-1)); },
                   [&](uint64_t U::*m) { unit.*m = uint64_t(value.toInteger()); },
                   [&](TStepResult U::*m) { unit.*m = StepResultFromText(value.toString()); },
                   [&](TUnitOutcome U::*m) { unit.*m = OutcomeFromText(value.toString()); },
                   [&](QDateTime U::*m) { unit.*m = QDateTime::fromString(value.toString(), Qt::ISODateWithMs); },
                   [&](TKernelHeader U::*m) {
                       unit.SettingsWritten = value.isObject();
                       for (const TSettingsField& setting : SettingsFields)
                           if (unit.SettingsWritten)
                               setting.Set(unit.*m, value.toObject().value(QLatin1String(setting.Key)));
                   },
                   [&](TOperationFailure U::*m) {
                       // After "message" in the table: a failure's words are the record's message.
                       const TFailureKind kind = FailureKindNamed(value.toString());
                       unit.*m = {kind, kind == TFailureKind::None ? QString() : unit.Message};
                   },
                   [&](qint64 (U::*)() const) {},
                   [&](QString S::*m) { stored.*m = value.toString(); },
                   [&](qint64 S::*m) { stored.*m = value.toInteger(-1); },
               },
               field.Member);
}

// The largest whole number a JSON number holds exactly.
constexpr double WholeLimit = 9007199254740992.0;

// A value as a fault names it: numbers as written, texts in quotes.
QString Shown(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', 17);
    case QJsonValue::String:
        return u'"' + value.toString() + u'"';
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("null");
}

QString WholeFault(const QJsonValue& value, double lowest, double highest)
{
    const double number = value.toDouble();
    if (value.isDouble() && number == std::floor(number) && number >= lowest && number <= highest)
        return {};
    return QStringLiteral("is no whole number from %1 to %2").arg(qint64(lowest)).arg(qint64(highest));
}

// A text that must be one of the names an enum's values have, from the first to last.
template <typename E>
QString NameFault(const QJsonValue& value, QString (*name)(E), E last, const QStringList& more = {})
{
    const QString text = value.toString();
    for (int i = 0; value.isString() && i <= int(last); ++i)
        if (name(E(i)) == text)
            return {};
    if (value.isString() && more.contains(text))
        return {};
    QStringList names;
    for (int i = 0; i <= int(last); ++i)
        names << name(E(i));
    return QStringLiteral("is none of ") + (names + more).join(QStringLiteral(", "));
}

QString TimeFault(const QJsonValue& value)
{
    const QString text = value.toString();
    if (value.isString() && (text.isEmpty() || QDateTime::fromString(text, Qt::ISODateWithMs).isValid()))
        return {};
    return QStringLiteral("is no date and time");
}

// Each setting given must come back from the header as it was given: an address, a model's
// name or an alias the header cannot hold would be kept as another.
QStringList SettingsFaults(const QJsonValue& value)
{
    if (!value.isObject())
        return {QStringLiteral("settings ") + Shown(value) + QStringLiteral(" is no object")};
    QStringList faults;
    const QJsonObject settings = value.toObject();
    for (const TSettingsField& setting : SettingsFields) {
        const QJsonValue given = settings.value(QLatin1String(setting.Key));
        H header{};
        setting.Set(header, given);
        if (!given.isUndefined() && setting.Get(header) != given)
            faults << QStringLiteral("settings.") + QLatin1String(setting.Key) + u' ' + Shown(given) +
                          QStringLiteral(" is no value this setting takes");
    }
    return faults;
}

// Why a field's value cannot be taken as it stands; empty when it can. A field left out keeps
// its default, but a required one.
QStringList FieldFaults(const TRecordField& field, const QJsonValue& value)
{
    const QString path = QLatin1String(field.Path);
    if (field.Rule != TColumnRule::Optional &&
        (value.isUndefined() || (value.isString() && value.toString().isEmpty())))
        return {QStringLiteral("a record without its \"") + path + u'"'};
    if (value.isUndefined())
        return {};
    if (field.Type() == TFieldType::Settings)
        return SettingsFaults(value);
    const QString fault =
        std::visit(TOverloaded{
                       [&](QString U::*) { return value.isString() ? QString() : QStringLiteral("is no text"); },
                       [&](int32_t U::*) { return WholeFault(value, -1, std::numeric_limits<int32_t>::max()); },
                       [&](uint64_t U::*) { return WholeFault(value, 0, WholeLimit); },
                       [&](TStepResult U::*) { return NameFault(value, &StepResultText, TStepResult::Unknown); },
                       [&](TUnitOutcome U::*) { return NameFault(value, &OutcomeText, TUnitOutcome::Interrupted); },
                       [&](QDateTime U::*) { return TimeFault(value); },
                       [&](TKernelHeader U::*) { return QString(); },   // SettingsFaults
                       [&](TOperationFailure U::*) {
                           return NameFault(value, &FailureKindName, LastFailureKind, {QStringLiteral("unknown")});
                       },
                       [&](qint64 (U::*)() const) { return WholeFault(value, -WholeLimit, WholeLimit); },
                       [&](QString S::*) { return value.isString() ? QString() : QStringLiteral("is no text"); },
                       [&](qint64 S::*) { return WholeFault(value, -1, WholeLimit); },
                   },
                   field.Member);
    return fault.isEmpty() ? QStringList() : QStringList{path + u' ' + Shown(value) + u' ' + fault};
}

}   // namespace

TFieldType TRecordField::Type() const
{
    if (std::holds_alternative<TKernelHeader U::*>(Member))
        return TFieldType::Settings;
    return std::visit(
        [](auto m) {
            using TMember = decltype(m);
            constexpr bool number = std::is_same_v<TMember, int32_t U::*> || std::is_same_v<TMember, uint64_t U::*> ||
                                    std::is_same_v<TMember, qint64 (U::*)() const> ||
                                    std::is_same_v<TMember, qint64 S::*>;
            return number ? TFieldType::Integer : TFieldType::Text;
        },
        Member);
}

bool TRecordField::StoreOnly() const
{
    return std::holds_alternative<QString S::*>(Member) || std::holds_alternative<qint64 S::*>(Member);
}

std::span<const TRecordField> RecordFields()
{
    return Fields;
}

const QStringList& SettingsKeys()
{
    static const QStringList keys = [] {
        QStringList all;
        for (const TSettingsField& setting : SettingsFields)
            all << QLatin1String(setting.Key);
        return all;
    }();
    return keys;
}

QJsonObject UnitRecordJson(const TUnitRecord& record)
{
    const TStoredRecord stored{record, {}, {}, {}, -1};
    QJsonObject json;
    for (const TRecordField& field : Fields) {
        const QJsonValue value = field.StoreOnly() ? QJsonValue::Undefined : FieldValue(field, stored, TTimes::Local);
        if (!value.isUndefined())
            SetRecordField(json, QLatin1String(field.Path), value);
    }
    return json;
}

QJsonObject StoredRecordJson(const TStoredRecord& record)
{
    QJsonObject json;
    for (const TRecordField& field : Fields) {
        const QJsonValue value = FieldValue(field, record, TTimes::Utc);
        if (!value.isUndefined())
            SetRecordField(json, QLatin1String(field.Path), value);
    }
    return json;
}

TStoredRecord StoredRecordFromJson(const QJsonObject& json)
{
    TStoredRecord record;
    for (const TRecordField& field : Fields) {
        const QJsonValue value = RecordField(json, QLatin1String(field.Path));
        if (!value.isUndefined())
            SetFieldValue(field, record, value);
    }
    return record;
}

QString StoredRecordFault(const QJsonObject& json)
{
    QStringList faults;
    for (const TRecordField& field : Fields)
        faults += FieldFaults(field, RecordField(json, QLatin1String(field.Path)));
    return faults.join(QStringLiteral("; "));
}

QJsonValue StoredFieldValue(const TRecordField& field, const TStoredRecord& record)
{
    return FieldValue(field, record, TTimes::Utc);
}

void SetStoredField(const TRecordField& field, TStoredRecord& record, const QJsonValue& value)
{
    SetFieldValue(field, record, value);
}

QString UtcText(const QDateTime& moment)
{
    if (!moment.isValid())
        return QString();
    // The ISO form of a UTC time, printed: two times of every record in a listing of a million.
    const QDateTime utc = moment.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    if (day.year() < 0 || day.year() > 9999)
        return utc.toString(Qt::ISODateWithMs);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", day.year(), day.month(), day.day(),
                  time.hour(), time.minute(), time.second(), time.msec());
    return QString::fromLatin1(text);
}

QJsonValue RecordField(const QJsonObject& record, const QString& path)
{
    const qsizetype dot = path.indexOf(u'.');
    return dot < 0 ? record.value(path) : record.value(path.left(dot)).toObject().value(path.mid(dot + 1));
}

void SetRecordField(QJsonObject& record, const QString& path, const QJsonValue& value)
{
    const qsizetype dot = path.indexOf(u'.');
    if (dot < 0) {
        record.insert(path, value);
        return;
    }
    QJsonObject inner = record.value(path.left(dot)).toObject();
    inner.insert(path.mid(dot + 1), value);
    record.insert(path.left(dot), inner);
}

QString RecordValueText(const QJsonValue& value)
{
    if (value.isDouble())
        return QString::number(value.toInteger());
    return value.toString();
}

QString RecordFieldText(const QJsonObject& record, const QString& path)
{
    return RecordValueText(RecordField(record, path));
}
