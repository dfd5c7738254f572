/*
 * Reads, writes and builds recipes as JSON objects. ReadRecipe checks that the file is a plain
 * file within the size limit and holds a JSON object, then RecipeFromJson walks it field by field
 * with a TReader that keeps only the first fault it meets. WriteRecipe turns a recipe into JSON
 * with RecipeJson and saves it only when RecipeFromJson accepts that very JSON, so a saved recipe
 * always reads back. RecipeOfJob loads a job's files to pin their hashes, and FilesAsPinned and
 * JobIsTheRecipe measure a send or a job against a recipe's pins and settings.
 */
#include "Recipe.h"

#include "ImageFiles.h"
#include "PlainFile.h"
#include "RecordNames.h"
#include "SettingNames.h"
#include "uEthernetUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// Must equal the "format" field exactly: a missing or other value is refused before the version is
// looked at.
const QString Format = QStringLiteral("orvel-recipe");
// 64 KiB; ReadRecipe reads one byte more than this to tell a file at the limit from one over it.
constexpr qint64 MaxRecipeSize = 64 * 1024;

// A setting a recipe names an item of by its name.
struct TItemNames {
    // Both the key under "settings" and the field name in messages; the recipe holds the Name text
    // of an item of Table.
    const char* What;
    TNameTable Table;
};

// Item stores a name's index in the table's name list and ItemJson writes the table entry at that
// index back, so the job carries the index.
const TItemNames Models{"model", HardwareModels};
const TItemNames BaudRates{"iexBaudRate", IEXBaudRates};

// A recipe's text, read field by field: the first fault found ends the reading, in words
// that name the field ("settings.ip.mask").
class TReader {
public:
    // Only the first fault is kept: Fail never overwrites, so checks that still run after a fault
    // change nothing.
    QString Error;
    bool Ok() const { return Error.isEmpty(); }

    // Refuses any field of object not in known.
    void OnlyKnown(const QJsonObject& object, const QString& where, const QStringList& known)
    {
        // Every unknown key is gathered before failing, so one message names them all, e.g.
        // "unknown fields settings.foo, settings.bar".
        QStringList unknown;
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!known.contains(it.key()))
                unknown << Field(where, it.key());
        }
        if (!unknown.isEmpty())
            Fail(QStringLiteral("unknown field") + (unknown.size() > 1 ? QStringLiteral("s ") : QStringLiteral(" ")) +
                 unknown.join(QStringLiteral(", ")));
    }

    QString Text(const QJsonObject& object, const QString& where, const QString& key)
    {
        // A missing or non-string value fails, and what is returned is then the empty text
        // toString gives, unused because the fault is set.
        const QJsonValue value = object.value(key);
        if (!value.isString())
            Fail(Field(where, key) + QStringLiteral(": a string expected"));
        return value.toString();
    }

    bool Flag(const QJsonObject& object, const QString& where, const QString& key)
    {
        const QJsonValue value = object.value(key);
        // An absent flag reads as false; a present value that is not a bool fails.
        if (value.isUndefined())
            return false;
        if (!value.isBool())
            Fail(Field(where, key) + QStringLiteral(": true or false expected"));
        return value.toBool();
    }

    // An object, or null (nullable), or absent (false as well).
    bool Object(const QJsonObject& object, const QString& where, const QString& key, bool nullable, QJsonObject& inner)
    {
        const QJsonValue value = object.value(key);
        // True only when inner was filled. Absent is never a fault here, even when not nullable;
        // null is a fault unless nullable.
        if (value.isUndefined() || (nullable && value.isNull()))
            return false;
        if (!value.isObject()) {
            Fail(Field(where, key) +
                 (nullable ? QStringLiteral(": an object or null expected") : QStringLiteral(": an object expected")));
            return false;
        }
        inner = value.toObject();
        return true;
    }

    // A name on one line, as every listing shows it.
    void Name(const QString& field, const QString& name)
    {
        // An empty fault text means the name is accepted.
        const QString fault = NameFault(name);
        if (!fault.isEmpty())
            Fail(field + QStringLiteral(": ") + fault);
    }

    // Text that went through a file name or a JSON text and lost characters on the way
    // cannot name the same file again.
    void Readable(const QString& field, const QString& text)
    {
        // Invalid UTF-8 decodes to U+FFFD, and isValidUtf16 catches unpaired surrogates.
        if (text.contains(QChar::ReplacementCharacter) || !text.isValidUtf16())
            Fail(field + QStringLiteral(": holds characters that are not valid UTF-8"));
    }

    std::optional<TJobFile> File(const QJsonObject& recipe, const QString& key)
    {
        QJsonObject file;
        // Absent or null gives nullopt: that file is not part of the job.
        if (!Object(recipe, QString(), key, true, file))
            return std::nullopt;
        OnlyKnown(file, key, {QStringLiteral("file"), QStringLiteral("sha256")});
        // Both texts are read before any check, so with both missing the message names
        // "kernel.file", the first.
        TJobFile result{Text(file, key, QStringLiteral("file")), Text(file, key, QStringLiteral("sha256"))};
        const QString field = Field(key, QStringLiteral("file"));
        // Each later check runs only while Ok holds, so the message names the first bad field
        // alone.
        if (Ok() && !QDir::isAbsolutePath(result.Path))
            Fail(field + QStringLiteral(": not an absolute path: ") + result.Path);
        if (Ok())
            Readable(field, result.Path);
        // Its name goes into the production log, every unit's record and the listings.
        if (const QString fault = LineFault(result.Path); Ok() && !fault.isEmpty())
            Fail(field + QStringLiteral(": ") + fault);
        static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
        if (Ok() && !hex.match(result.Sha256).hasMatch())
            Fail(Field(key, QStringLiteral("sha256")) + QStringLiteral(": not 64 hexadecimal digits"));
        // Held in lower case, so a recipe with upper-case digits reads as the same recipe as one
        // with lower-case ones.
        result.Sha256 = result.Sha256.toLower();
        return result;
    }

    void Settings(const QJsonObject& recipe, TRecipe& result)
    {
        const QString where = QStringLiteral("settings");
        QJsonObject settings;
        // Not nullable: "settings": null is refused, while an absent "settings" leaves an empty
        // object and every setting unset.
        Object(recipe, QString(), where, false, settings);
        OnlyKnown(settings, where,
                  {QStringLiteral("nadAlias"), QStringLiteral("model"), QStringLiteral("iexBaudRate"),
                   QStringLiteral("ip"), QStringLiteral("startPlc"), QStringLiteral("setRtc"),
                   QStringLiteral("verifyAfterSend")});
        TJob& job = result.Job;
        // Present treats null like absent, leaving the optional empty: the unit keeps what it has.
        if (Present(settings, QStringLiteral("nadAlias"))) {
            job.Settings.NadAlias = Text(settings, where, QStringLiteral("nadAlias"));
            if (Ok() && !NadAliasValid(*job.Settings.NadAlias))
                Fail(QStringLiteral("settings.nadAlias: not a NAD alias: \"") + *job.Settings.NadAlias + u'"');
        }
        if (Present(settings, QStringLiteral("model")))
            job.Settings.HardwareModel = Item(settings, Models);
        if (Present(settings, QStringLiteral("iexBaudRate")))
            job.Settings.IEXBaudRate = Item(settings, BaudRates);
        // Called whatever the settings hold; Ip itself returns at once on an absent or null "ip".
        Ip(settings, job.Settings);
        // The three flags default to false when absent.
        job.StartPlc = Flag(settings, where, QStringLiteral("startPlc"));
        job.SetClock = Flag(settings, where, QStringLiteral("setRtc"));
        job.Verify = Flag(settings, where, QStringLiteral("verifyAfterSend"));
    }

    void Serials(const QJsonObject& recipe, TRecipe& result)
    {
        QJsonObject serials;
        // Absent or null leaves Job.Serial as result was constructed.
        if (!Object(recipe, QString(), QStringLiteral("serials"), true, serials))
            return;
        OnlyKnown(serials, QStringLiteral("serials"), {QStringLiteral("series")});
        TSerialSource& source = result.Job.Serial;
        source.Series = Text(serials, QStringLiteral("serials"), QStringLiteral("series"));
        // Only Write and Series come from the recipe; the number and autoincrement are left as
        // constructed.
        source.Write = true;
        if (Ok())
            Name(QStringLiteral("serials.series"), source.Series);
    }

    void Fail(const QString& why)
    {
        if (Ok())
            Error = why;
    }

private:
    static QString Field(const QString& where, const QString& key)
    {
        // Field("", "name") is "name"; Field("settings.ip", "mask") is "settings.ip.mask".
        return where.isEmpty() ? key : where + u'.' + key;
    }

    static bool Present(const QJsonObject& object, const QString& key)
    {
        // Null counts as absent, the recipe's "left as the unit has it".
        return object.contains(key) && !object.value(key).isNull();
    }

    int Item(const QJsonObject& settings, const TItemNames& names)
    {
        const QString key = QLatin1String(names.What);
        const QString name = Text(settings, QStringLiteral("settings"), key);
        const QStringList all = Names(names.Table);
        // The position in the name list is what the job stores: a name listed third gives 2, an
        // unlisted one -1.
        const int item = int(all.indexOf(name));
        if (Ok() && item < 0)
            Fail(QStringLiteral("settings.") + key + QStringLiteral(": unknown: \"") + name + QStringLiteral("\" (") +
                 all.join(QStringLiteral(", ")) + u')');
        return item;
    }

    void Ip(const QJsonObject& settings, TUnitSettings& result)
    {
        const QString where = QStringLiteral("settings.ip");
        QJsonObject ip;
        if (!Object(settings, QStringLiteral("settings"), QStringLiteral("ip"), true, ip))
            return;
        // Filled before dhcp is checked; on a fault RecipeFromJson returns false, so the
        // half-filled value is never handed out.
        TIpSetting& in = result.Ip.emplace();
        const QJsonValue dhcp = ip.value(QStringLiteral("dhcp"));
        // dhcp has no default: a missing one is refused like a non-bool.
        if (!dhcp.isBool()) {
            Fail(where + QStringLiteral(".dhcp: true or false expected"));
            return;
        }
        in.Dhcp = dhcp.toBool();
        if (in.Dhcp) {
            // With dhcp true, any address field is an unknown field and refused.
            OnlyKnown(ip, where, {QStringLiteral("dhcp")});
            return;
        }
        OnlyKnown(ip, where,
                  {QStringLiteral("dhcp"), QStringLiteral("address"), QStringLiteral("mask"), QStringLiteral("gateway"),
                   QStringLiteral("dns")});
        const std::pair<const char*, QString*> fields[] = {{"address", &in.Address},
                                                           {"mask", &in.Mask},
                                                           {"gateway", &in.Gateway},
                                                           {"dns", &in.Dns}};
        // All four fields are required and each must be IP text; the first bad one is named.
        for (const auto& [key, text] : fields) {
            *text = Text(ip, where, QLatin1String(key));
            if (Ok() && !IsValidIPText(*text))
                Fail(where + u'.' + QLatin1String(key) + QStringLiteral(": not an IP address: \"") + *text + u'"');
        }
        // The mask must also pass IsValidSubnetMask, beyond being IP text.
        if (Ok() && !IsValidSubnetMask(StrToIP(in.Mask)))
            Fail(where + QStringLiteral(".mask: not a subnet mask: \"") + in.Mask + u'"');
    }
};

// Builds into a local result and copies it out only on success, so recipe is left untouched when
// the JSON is refused.
bool RecipeFromJson(const QJsonObject& json, TRecipe& recipe, QString& why)
{
    TReader reader;
    TRecipe result;
    // The format and version first: a newer recipe's fields are unknown here for that reason.
    if (json.value(QStringLiteral("format")).toString() != Format)
        reader.Fail(QStringLiteral("not a recipe (its \"format\" is not \"") + Format + QStringLiteral("\")"));
    // Compared as a double: a version past what an int holds is a newer recipe's all the same.
    const QJsonValue version = json.value(QStringLiteral("version"));
    const double number = version.toDouble();
    if (reader.Ok() && (!version.isDouble() || number != std::floor(number) || number < 1))
        reader.Fail(QStringLiteral("version: a whole number from 1 expected"));
    else if (reader.Ok() && number > TRecipe::Version)
        reader.Fail(QStringLiteral("made by a newer OrvelBinLoader (recipe version %1, this program knows %2)")
                        .arg(QString::number(number, 'f', 0), QString::number(TRecipe::Version)));
    // Checked after the version, so a newer recipe's extra fields yield the version message, not
    // an unknown-field one.
    reader.OnlyKnown(json, QString(),
                     {QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("name"),
                      QStringLiteral("kernel"), QStringLiteral("program"), QStringLiteral("settings"),
                      QStringLiteral("serials"), QStringLiteral("records")});
    if (reader.Ok())
        result.Name = reader.Text(json, QString(), QStringLiteral("name"));
    if (reader.Ok())
        reader.Name(QStringLiteral("name"), result.Name);
    if (reader.Ok())
        result.Job.Kernel = reader.File(json, QStringLiteral("kernel"));
    if (reader.Ok())
        result.Job.Program = reader.File(json, QStringLiteral("program"));
    if (reader.Ok())
        reader.Settings(json, result);
    if (reader.Ok())
        reader.Serials(json, result);
    // Optional; when absent Records stays empty, meaning the machine's store.
    if (reader.Ok() && json.contains(QStringLiteral("records"))) {
        result.Records = reader.Text(json, QString(), QStringLiteral("records"));
        if (reader.Ok())
            reader.Name(QStringLiteral("records"), result.Records);
    }
    if (!reader.Ok()) {
        why = reader.Error;
        return false;
    }
    recipe = result;
    return true;
}

QJsonValue FileJson(const std::optional<TJobFile>& file)
{
    // A missing file is written as null, which reads back as the file not being sent.
    if (!file)
        return QJsonValue::Null;
    return QJsonObject{{QStringLiteral("file"), file->Path}, {QStringLiteral("sha256"), file->Sha256}};
}

QJsonValue ItemJson(const std::optional<int>& item, const TItemNames& names)
{
    // An empty optional or an index outside the table is written as null, which reads back as a
    // setting left unset.
    return item && *item >= 0 && size_t(*item) < names.Table.size()
               ? QJsonValue(QLatin1String(names.Table[size_t(*item)].Name))
               : QJsonValue::Null;
}

// Writes exactly the fields RecipeFromJson reads: unset settings as null, kernel and program only
// when present, records only when non-empty.
QJsonObject RecipeJson(const TRecipe& recipe)
{
    const TJob& job = recipe.Job;
    const std::optional<TIpSetting>& in = job.Settings.Ip;
    QJsonValue ip = QJsonValue::Null;
    if (in && in->Dhcp)
        ip = QJsonObject{{QStringLiteral("dhcp"), true}};
    else if (in)
        ip = QJsonObject{{QStringLiteral("dhcp"), false},
                         {QStringLiteral("address"), in->Address},
                         {QStringLiteral("mask"), in->Mask},
                         {QStringLiteral("gateway"), in->Gateway},
                         {QStringLiteral("dns"), in->Dns}};
    const QJsonObject settings{
        {QStringLiteral("nadAlias"), job.Settings.NadAlias ? QJsonValue(*job.Settings.NadAlias) : QJsonValue::Null},
        {QStringLiteral("model"), ItemJson(job.Settings.HardwareModel, Models)},
        {QStringLiteral("iexBaudRate"), ItemJson(job.Settings.IEXBaudRate, BaudRates)},
        {QStringLiteral("ip"), ip},
        {QStringLiteral("startPlc"), job.StartPlc},
        {QStringLiteral("setRtc"), job.SetClock},
        {QStringLiteral("verifyAfterSend"), job.Verify},
    };
    const TSerialSource& serial = job.Serial;
    QJsonObject json{{QStringLiteral("format"), Format},
                     {QStringLiteral("version"), TRecipe::Version},
                     {QStringLiteral("name"), recipe.Name},
                     {QStringLiteral("settings"), settings},
                     {QStringLiteral("serials"),
                      serial.Write ? QJsonValue(QJsonObject{{QStringLiteral("series"), serial.Series}})
                                   : QJsonValue::Null}};
    if (!recipe.Records.isEmpty())
        json.insert(QStringLiteral("records"), recipe.Records);
    if (job.Kernel)
        json.insert(QStringLiteral("kernel"), FileJson(job.Kernel));
    if (job.Program)
        json.insert(QStringLiteral("program"), FileJson(job.Program));
    return json;
}

QString RecipeError(const QString& path, const QString& why)
{
    return QStringLiteral("recipe ") + path + QStringLiteral(": ") + why;
}

}   // namespace

bool ReadRecipe(const QString& path, TRecipe& recipe, QString& error)
{
    QFile file(path);
    const QFileInfo info(path);
    // An existing path that is not a file gets NotPlainFile's words; a missing one, "not found".
    if (!info.isFile()) {
        error = RecipeError(path, info.exists() ? NotPlainFile(path) : QStringLiteral("not found"));
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = RecipeError(path, QStringLiteral("can't read it: ") + file.errorString());
        return false;
    }
    // Read one byte past the limit: a file that grows while it is read is still refused.
    const QByteArray text = file.read(MaxRecipeSize + 1);
    // A read that returns more than the limit, even from a file grown since it was opened, is
    // refused.
    if (text.size() > MaxRecipeSize) {
        error = RecipeError(path, QStringLiteral("larger than %1 KiB: not a recipe").arg(MaxRecipeSize / 1024));
        return false;
    }
    QJsonParseError parsed{};
    // On a parse failure parsed holds the error and its byte offset, both put into the message.
    const QJsonDocument document = QJsonDocument::fromJson(text, &parsed);
    QString why;
    if (document.isNull())
        why = QStringLiteral("not JSON (") + parsed.errorString() + QStringLiteral(" at byte ") +
              QString::number(parsed.offset) + u')';
    else if (!document.isObject())
        why = QStringLiteral("not a recipe (no JSON object)");
    else if (RecipeFromJson(document.object(), recipe, why))
        return true;
    error = RecipeError(path, why);
    return false;
}

bool WriteRecipe(const QString& path, const TRecipe& recipe, QString& error)
{
    // Only what reads back as the same recipe is written: the checks of reading hold for
    // writing too.
    TRecipe check;
    // The recipe is turned to JSON and read back before anything touches the file; a refusal names
    // the field, not the path.
    const QJsonObject json = RecipeJson(recipe);
    QString why;
    if (!RecipeFromJson(json, check, why)) {
        error = QStringLiteral("can't save the recipe: ") + why;
        return false;
    }
    // QSaveFile replaces path only on commit, so any failure leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(json).toJson()) < 0 || !file.commit()) {
        error = RecipeError(path, QStringLiteral("can't write it: ") + file.errorString());
        return false;
    }
    return true;
}

bool RecipeOfJob(const QString& name, const TJob& job, const QString& series, TRecipe& recipe, QString& error)
{
    TRecipe result;
    result.Name = name;
    result.Job = job;
    // Write is set only when series is non-empty.
    result.Job.Serial = {!series.isEmpty(), -1, false, series};
    // The hashes are of the files as a send would load them: a file that would not load is
    // refused now, not when the recipe is opened.
    TJob unpinned = job;
    // The copy given to LoadJobFiles carries no hashes; the source hashes it reports for the files
    // are what the recipe pins.
    for (std::optional<TJobFile>* file : {&unpinned.Kernel, &unpinned.Program}) {
        if (*file)
            (*file)->Sha256.clear();
    }
    TLoadedImages images;
    if (!LoadJobFiles(unpinned, images, error))
        return false;
    const auto pin = [](std::optional<TJobFile>& file, const QString& sha256) {
        if (file)
            *file = TJobFile{QFileInfo(file->Path).absoluteFilePath(), sha256};
    };
    pin(result.Job.Kernel, images.KernelSourceSha256);
    pin(result.Job.Program, images.ProgramSourceSha256);
    recipe = result;
    return true;
}

bool FilesAsPinned(const TRecipe& recipe, const QString& kernelSha256, const QString& programSha256)
{
    const auto asPinned = [](const std::optional<TJobFile>& pinned, const QString& sha256) {
        // A file the recipe has needs its exact hash; one it lacks needs an empty hash. A recipe
        // with a kernel alone passes only a send of that kernel and no program.
        return pinned ? sha256 == pinned->Sha256 : sha256.isEmpty();
    };
    return asPinned(recipe.Job.Kernel, kernelSha256) && asPinned(recipe.Job.Program, programSha256);
}

bool JobIsTheRecipe(const TRecipe& recipe, const TJob& job)
{
    TJob now = job;
    // The recipe's serial source is copied in, so it never decides the comparison.
    now.Serial = recipe.Job.Serial;
    // A file at the recipe's path stands for the recipe's, whose bytes LoadJobFiles checks.
    const auto file = [](const std::optional<TJobFile>& given,
                         const std::optional<TJobFile>& pinned) -> std::optional<TJobFile> {
        if (!given)
            return std::nullopt;
        // The same file however its path is spelt ("//", "/./").
        const QString absolute = QDir::cleanPath(QFileInfo(given->Path).absoluteFilePath());
        // The pinned path is cleaned too; on a match the pinned entry, hash and all, stands in, so
        // the two agree on that file.
        if (pinned && QDir::cleanPath(pinned->Path) == absolute)
            return pinned;
        // An empty hash never equals a pinned one, which reading always requires to be 64 hex
        // digits, so a file at another path makes the job differ.
        return TJobFile{absolute, QString()};
    };
    now.Kernel = file(job.Kernel, recipe.Job.Kernel);
    now.Program = file(job.Program, recipe.Job.Program);
    // Compared as values, not as saved: a setting ticked without a value (a model that names
    // no item) is not the recipe's "left as the unit has it".
    return now == recipe.Job;
}
