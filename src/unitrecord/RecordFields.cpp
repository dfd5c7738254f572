#include "RecordFields.h"

#include "RecordNames.h"
#include "StationNames.h"
#include "uEthernetUtils.h"

#include <QHash>
#include <QJsonDocument>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <type_traits>

namespace {

using U = TUnitRecord;
using S = TStoredRecord;

constexpr TColumnRule Optional = TColumnRule::Optional;
constexpr TColumnRule Required = TColumnRule::Required;
constexpr TColumnRule Key = TColumnRule::Key;

// The rules of a record's texts, each the one its front ends hold it to.
QString Name(const QString& text)
{
    return NameFault(text);
}
QString UnitAddress(const QString& text)
{
    return IsValidIPText(text) ? QString() : QStringLiteral("no IPv4 address");
}

const TRecordField Fields[] = {
    {"id", nullptr, &S::Id},
    {"start", "started", &U::Started, 1, Required},
    {"end", "ended", &U::Ended, 1},
    {"station", "station", &S::Station, 1, Required, &Name},
    {"unit", "unit_ip", &U::IP, 1, Required, &UnitAddress},
    {"outcome", "outcome", &U::Outcome, 1, Required},
    {"nadBefore", "nad_before", &U::NadBefore, 1},
    {"nadAfter", "nad_after", &U::NadAfter, 1},
    {"serial", "serial", &U::Serial, 1},
    {"serialTaken", "serial_taken", &U::SerialTaken, 1},
    {"series", "series", &S::Series, 1, Optional, &Name},
    {"platform", "platform", &U::Platform, 1},
    {"kernelVersion", "kernel_version", &U::KernelVersion, 1},
    {"kernelFile", "kernel_file", &U::KernelFile, 1, Optional, &LineFault},
    {"kernelSha256", "kernel_sha256", &U::KernelSha256, 1},
    {"programFile", "program_file", &U::ProgramFile, 1, Optional, &LineFault},
    {"programSha256", "program_sha256", &U::ProgramSha256, 1},
    {"recipe", "recipe", &U::Recipe, 4, Optional, &Name},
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
    {"operator", "operator_name", &U::Operator, 8, Optional, &OperatorNameRefusal},
    {"position", "fixture_position", &U::Position, 8, Optional, &PositionNameRefusal},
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

// A field's value in a QVariant, which shares a text rather than copying it as a JSON value
// would: an export of a million records reads every field of each. Settings are a QJsonObject;
// an invalid QVariant leaves the field out.
QVariant FieldValue(const TRecordField& field, const TStoredRecord& stored, TTimes times)
{
    const TUnitRecord& unit = stored.Unit;
    return std::visit(TOverloaded{
                          [&](QString U::*m) -> QVariant { return unit.*m; },
                          [&](int32_t U::*m) -> QVariant { return qint64(unit.*m); },
                          [&](uint64_t U::*m) -> QVariant { return qint64(unit.*m); },
                          [&](TStepResult U::*m) -> QVariant { return StepResultText(unit.*m); },
                          [&](TUnitOutcome U::*m) -> QVariant { return OutcomeText(unit.*m); },
                          [&](QDateTime U::*m) -> QVariant {
                              return times == TTimes::Utc ? UtcText(unit.*m) : (unit.*m).toString(Qt::ISODateWithMs);
                          },
                          [&](TKernelHeader U::*m) -> QVariant {
                              if (!unit.SettingsWritten)
                                  return {};
                              QJsonObject json;
                              for (const TSettingsField& setting : SettingsFields)
                                  json.insert(QLatin1String(setting.Key), setting.Get(unit.*m));
                              return json;
                          },
                          [&](TOperationFailure U::*m) -> QVariant {
                              // A record kept before failures had kinds: its unit failed of a cause unknown.
                              const bool unknown = (unit.*m).Kind == TFailureKind::None &&
                                                   unit.Outcome != TUnitOutcome::Succeeded;
                              return unknown ? QStringLiteral("unknown") : FailureKindName((unit.*m).Kind);
                          },
                          [&](qint64 (U::*m)() const) -> QVariant { return (unit.*m)(); },
                          [&](QString S::*m) -> QVariant { return stored.*m; },
                          [&](qint64 S::*m) -> QVariant { return stored.*m < 0 ? QVariant() : QVariant(stored.*m); },
                      },
                      field.Member);
}

QJsonValue JsonOf(const QVariant& value)
{
    return value.isValid() ? QJsonValue::fromVariant(value) : QJsonValue(QJsonValue::Undefined);
}

// What SetFieldValue reads of a value: a field of a record's JSON (a fallback line, a unit's
// result line)...
struct TJsonIn {
    const QJsonValue& Value;
    QString Text() const { return Value.toString(); }
    qint64 Integer(qint64 otherwise) const { return Value.toInteger(otherwise); }
    bool IsObject() const { return Value.isObject(); }
    QJsonObject Object() const { return Value.toObject(); }
};

// ... or a column of the store, read straight into the member: a null number is -1, settings
// are kept as compact JSON text.
struct TColumnIn {
    const QVariant& Value;
    QString Text() const { return Value.toString(); }
    qint64 Integer(qint64) const { return Value.isNull() ? -1 : Value.toLongLong(); }
    bool IsObject() const { return !Value.isNull(); }
    QJsonObject Object() const { return QJsonDocument::fromJson(Value.toString().toUtf8()).object(); }
};

// A time as UtcText or an ISO text writes it. The store's fixed UTC form is read by hand: a
// listing reads two in every record, and the general parser is many times slower.
QDateTime TimeFromText(const QString& text)
{
    static constexpr char form[] = "0000-00-00T00:00:00.000Z";
    if (text.size() != qsizetype(sizeof form - 1))
        return QDateTime::fromString(text, Qt::ISODateWithMs);
    int digits[17];
    int n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (form[i] != '0' ? c != char16_t(form[i]) : (c < u'0' || c > u'9'))
            return QDateTime::fromString(text, Qt::ISODateWithMs);
        if (form[i] == '0')
            digits[n++] = c - u'0';
    }
    const auto number = [&digits](int first, int count) {
        int value = 0;
        for (int i = first; i < first + count; ++i)
            value = value * 10 + digits[i];
        return value;
    };
    const QDate day(number(0, 4), number(4, 2), number(6, 2));
    const QTime time(number(8, 2), number(10, 2), number(12, 2), number(14, 3));
    if (!day.isValid() || !time.isValid())
        return QDateTime::fromString(text, Qt::ISODateWithMs);
    return QDateTime(day, time, Qt::UTC);
}

template <typename TIn>
void SetFieldValue(const TRecordField& field, TStoredRecord& stored, const TIn& value)
{
    TUnitRecord& unit = stored.Unit;
    std::visit(TOverloaded{
                   [&](QString U::*m) { unit.*m = value.Text(); },
                   [&](int32_t U::*m) { unit.*m = int32_t(value.Integer(-1)); },
                   [&](uint64_t U::*m) { unit.*m = uint64_t(value.Integer(0)); },
                   [&](TStepResult U::*m) { unit.*m = StepResultFromText(value.Text()); },
                   [&](TUnitOutcome U::*m) { unit.*m = OutcomeFromText(value.Text()); },
                   [&](QDateTime U::*m) { unit.*m = TimeFromText(value.Text()); },
                   [&](TKernelHeader U::*m) {
                       unit.SettingsWritten = value.IsObject();
                       if (!unit.SettingsWritten)
                           return;
                       const QJsonObject settings = value.Object();
                       for (const TSettingsField& setting : SettingsFields)
                           setting.Set(unit.*m, settings.value(QLatin1String(setting.Key)));
                   },
                   [&](TOperationFailure U::*m) {
                       // After "message" in the table: a failure's words are the record's message.
                       const TFailureKind kind = FailureKindNamed(value.Text());
                       unit.*m = {kind, kind == TFailureKind::None ? QString() : unit.Message};
                   },
                   [&](qint64 (U::*)() const) {},
                   [&](QString S::*m) { stored.*m = value.Text(); },
                   [&](qint64 S::*m) { stored.*m = value.Integer(-1); },
               },
               field.Member);
}

// The largest whole number a JSON number holds exactly.
constexpr double WholeLimit = 9007199254740992.0;

// The characters of a text a fault shows: enough to find it by.
constexpr qsizetype ShownMost = 64;

// A value as a fault names it, on one line: numbers as written, texts in quotes (a long one
// cut short).
QString Shown(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', 17);
    case QJsonValue::String: {
        const QString text = value.toString();
        return u'"' + OneLineText(text.left(ShownMost)) +
               (text.size() > ShownMost ? QStringLiteral("…\"") : QStringLiteral("\""));
    }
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

// A number an int32_t member holds: -1 (none) and up.
QString Int32Fault(const QJsonValue& value)
{
    return WholeFault(value, -1, std::numeric_limits<int32_t>::max());
}

// A field's fault in words: its path, the value and what is wrong with it.
QString FaultWords(const TRecordField& field, const QJsonValue& value, const QString& fault)
{
    return QLatin1String(field.Path) + u' ' + Shown(value) + u' ' + fault;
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
    if (field.TextFault && value.isString() && !(field.Rule == TColumnRule::Optional && value.toString().isEmpty()))
        if (const QString fault = field.TextFault(value.toString()); !fault.isEmpty())
            return {path + u' ' + Shown(value) + QStringLiteral(": ") + fault};
    const QString fault =
        std::visit(TOverloaded{
                       [&](QString U::*) { return value.isString() ? QString() : QStringLiteral("is no text"); },
                       [&](int32_t U::*) { return Int32Fault(value); },
                       [&](uint64_t U::*) { return WholeFault(value, 0, WholeLimit); },
                       [&](TStepResult U::*) { return NameFault(value, &StepResultText, TStepResult::Unknown); },
                       [&](TUnitOutcome U::*) { return NameFault(value, &OutcomeText, TUnitOutcome::Interrupted); },
                       [&](QDateTime U::*) { return TimeFault(value); },
                       [&](TKernelHeader U::*) { return QString(); },   // SettingsFaults
                       [&](TOperationFailure U::*) {
                           return NameFault(value, &FailureKindName, TFailureKind::NoAdapter,
                                            {QStringLiteral("unknown")});
                       },
                       [&](qint64 (U::*)() const) { return WholeFault(value, -WholeLimit, WholeLimit); },
                       [&](QString S::*) { return value.isString() ? QString() : QStringLiteral("is no text"); },
                       [&](qint64 S::*) { return WholeFault(value, -1, WholeLimit); },
                   },
                   field.Member);
    return fault.isEmpty() ? QStringList() : QStringList{FaultWords(field, value, fault)};
}

// Where fields disagree as no unit's record does. Asked of fields each in its range and form.
QStringList RecordFaults(const QJsonObject& json)
{
    const auto number = [&json](const char* path) { return RecordField(json, QLatin1String(path)).toInteger(-1); };
    const qint64 serial = number("serial");
    const qint64 taken = number("serialTaken");
    const qint64 rework = number("reworkOf");
    const QString step = StepResultText(StepResultFromText(RecordFieldText(json, QStringLiteral("steps.serial"))));
    QStringList faults;
    // A rework finishes its unit under the number it holds, and writes none.
    if (rework > 0 && rework != serial)
        faults << QStringLiteral("reworkOf %1: a rework keeps the number its unit holds, not serial %2")
                      .arg(rework)
                      .arg(serial);
    // A number taken for a unit goes in before anything else: an ok unit holds it.
    if (taken > 0 && RecordFieldText(json, QStringLiteral("outcome")) == OutcomeText(TUnitOutcome::Succeeded) &&
        (serial != taken || step != StepResultText(TStepResult::Ok)))
        faults << QStringLiteral("serialTaken %1: a unit that ended ok holds the number taken for it, not serial %2"
                                 " with steps.serial %3")
                      .arg(taken)
                      .arg(serial)
                      .arg(Shown(step));
    return faults;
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
    const TStoredRecord stored{record, {}, {}, {}, -1, {}};
    QJsonObject json;
    for (const TRecordField& field : Fields) {
        const QJsonValue value = field.StoreOnly() ? QJsonValue::Undefined
                                                   : JsonOf(FieldValue(field, stored, TTimes::Local));
        if (!value.isUndefined())
            SetRecordField(json, QLatin1String(field.Path), value);
    }
    return json;
}

QJsonObject StoredRecordJson(const TStoredRecord& record)
{
    QJsonObject json;
    for (const TRecordField& field : Fields) {
        const QJsonValue value = JsonOf(FieldValue(field, record, TTimes::Utc));
        if (!value.isUndefined())
            SetRecordField(json, QLatin1String(field.Path), value);
    }
    return json;
}

namespace {

// A text as a JSON string, as Qt writes one: quotes, backslashes and control characters
// escaped, a lone surrogate as its \\u code, the rest as UTF-8.
void AppendJsonString(QByteArray& out, const QString& text)
{
    const auto escape = [&out](char16_t unit) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(unit));
        out += escaped;
    };
    out += '"';
    qsizetype plain = 0;   // where the run of characters written as they are began
    const auto endRun = [&](qsizetype at) { out += QStringView(text).mid(plain, at - plain).toUtf8(); };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (unit >= 0x20 && unit != u'"' && unit != u'\\' && !QChar::isSurrogate(unit))
            continue;
        endRun(i);
        plain = i + 1;
        if (unit == u'"' || unit == u'\\') {
            out += '\\';
            out += char(unit);
        } else {
            escape(unit);
        }
    }
    endRun(text.size());
    out += '"';
}

void AppendJsonValue(QByteArray& out, const QVariant& value)
{
    if (value.typeId() == QMetaType::QString)
        AppendJsonString(out, value.toString());
    else if (value.typeId() == QMetaType::QJsonObject)
        out += QJsonDocument(value.toJsonObject()).toJson(QJsonDocument::Compact);
    else
        out += QByteArray::number(value.toLongLong());
}

}   // namespace

QByteArray StoredRecordJsonLine(const TStoredRecord& record)
{
    // StoredRecordJson's object written out as it is read: a listing of a million records
    // builds no JSON object of each. A field "a.b" goes into the object "a", whose fields
    // stand together in the table.
    QByteArray line;
    line.reserve(1024);
    line += '{';
    std::string_view group;   // the object open, empty: none
    bool first = true;        // no field yet in the object open
    const auto next = [&line, &first] {
        if (!first)
            line += ',';
        first = false;
    };
    for (const TRecordField& field : Fields) {
        const QVariant value = FieldValue(field, record, TTimes::Utc);
        if (!value.isValid())
            continue;
        const std::string_view path(field.Path);
        const size_t dot = path.find('.');
        const std::string_view outer = dot == path.npos ? std::string_view() : path.substr(0, dot);
        if (outer != group) {
            if (!group.empty())
                line += '}';
            if (!outer.empty()) {
                next();
                line += '"';
                line.append(outer.data(), qsizetype(outer.size()));
                line += "\":{";
                first = true;
            }
            group = outer;
        }
        next();
        const std::string_view name = dot == path.npos ? path : path.substr(dot + 1);
        line += '"';
        line.append(name.data(), qsizetype(name.size()));
        line += "\":";
        AppendJsonValue(line, value);
    }
    if (!group.empty())
        line += '}';
    line += "}\n";
    return line;
}

TStoredRecord StoredRecordFromJson(const QJsonObject& json)
{
    TStoredRecord record;
    for (const TRecordField& field : Fields) {
        const QJsonValue value = RecordField(json, QLatin1String(field.Path));
        if (!value.isUndefined())
            SetFieldValue(field, record, TJsonIn{value});
    }
    return record;
}

QString StoredRecordFault(const QJsonObject& json)
{
    QStringList faults;
    for (const TRecordField& field : Fields)
        faults += FieldFaults(field, RecordField(json, QLatin1String(field.Path)));
    if (faults.isEmpty())
        faults = RecordFaults(json);
    return faults.join(QStringLiteral("; "));
}

QJsonValue StoredFieldValue(const TRecordField& field, const TStoredRecord& record)
{
    return JsonOf(FieldValue(field, record, TTimes::Utc));
}

QString StoredFieldText(const TRecordField& field, const TStoredRecord& record)
{
    return FieldValue(field, record, TTimes::Utc).toString();
}

QString SetStoredField(const TRecordField& field, TStoredRecord& record, const QJsonValue& value)
{
    if (std::holds_alternative<int32_t U::*>(field.Member))
        if (const QString fault = Int32Fault(value); !fault.isEmpty())
            return FaultWords(field, value, fault);
    SetFieldValue(field, record, TJsonIn{value});
    return {};
}

QString SetStoredColumn(const TRecordField& field, TStoredRecord& record, const QVariant& value)
{
    if (std::holds_alternative<int32_t U::*>(field.Member) && !value.isNull()) {
        const QJsonValue number(value.toLongLong());
        if (const QString fault = Int32Fault(number); !fault.isEmpty())
            return FaultWords(field, number, fault);
    }
    SetFieldValue(field, record, TColumnIn{value});
    return {};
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
