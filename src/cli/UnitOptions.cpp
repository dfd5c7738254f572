#include "OptionReader.h"

#include "IntegerText.h"
#include "LoaderFiles.h"
#include "PlainFile.h"
#include "RecordNames.h"
#include "uABus.h"
#include "uEthernetUtils.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

int TOptionReader::Choice(const char* option)
{
    const TChoices& choices = *FindOption(O.Command, QLatin1String(option))->Choices;
    const int index = ChoiceIndex(choices, Value(option));
    if (index < 0)
        Refuse(QStringLiteral("unknown ") + QLatin1String(choices.What) + QStringLiteral(": \"") + Value(option) +
               QStringLiteral("\" (") + ChoicesInWords(choices) + u')');
    return index;
}

void TOptionReader::Name(const char* option)
{
    if (!IsSet(option))
        return;
    const QString fault = NameFault(Value(option));
    if (!fault.isEmpty())
        Refuse(QStringLiteral("--") + QLatin1String(option) + QStringLiteral(": ") + fault + QStringLiteral(", not ") +
               Quoted(Value(option)));
}

bool TOptionReader::ManyUnits() const
{
    const TTargetChoice& t = O.Targets;
    return O.Command == TCommand::Station || t.Fresh || t.All || t.IPs.size() + t.Nads.size() > 1;
}

void ParseLink(TOptionReader& r)
{
    TLoaderOptions& o = r.O;
    r.Number("port", o.Link.Port);
    r.Number("timeout", o.Link.Timeout);
    r.Number("attempts", o.Link.Attempts);
    r.Number("wait", o.DiscoveryWait);
    o.Json = r.IsSet("json");
    // Send and station take the line's store once the recipe is read (PrepareSerialSource).
    o.StoreNames = r.StoreNames();
    if (Takes(o.Command, TakesStoreOnly))
        o.Records = StoreToRead(o.StoreNames);
}

QList<TStoreName> TOptionReader::StoreNames() const
{
    QList<TStoreName> names = MachineStoreNames(Environment.Records, Environment.RecordsSetting);
    // Only a command that takes --records is asked about it.
    if (FindOption(O.Command, QStringLiteral("records")) && IsSet("records"))
        names.prepend({Value("records"), QStringLiteral("--records"), true});
    return names;
}

// The units by NAD or address, or dump's memory and unit; a command that takes no units
// refuses them.
void ParseUnits(TOptionReader& r, QStringList positional)
{
    TLoaderOptions& o = r.O;
    if (o.Command == TCommand::Dump) {
        const QString what = positional.value(0);
        if (what == QLatin1String("kernel"))
            o.Operation = TUnitOperation::DumpKernel;
        else if (what == QLatin1String("program"))
            o.Operation = TUnitOperation::DumpProgram;
        else
            r.Refuse(QStringLiteral("dump what: kernel or program, not \"") + what + u'"');
        if (!positional.isEmpty())
            positional.removeFirst();
        o.DumpPath = r.Value("output");
        if (o.DumpPath.isEmpty())
            r.Refuse(QStringLiteral("dump: name the file with -o FILE"));
        if (positional.size() != 1)
            r.Refuse(QStringLiteral("dump: name exactly one unit"));
    }
    if (!Takes(o.Command, TakesUnits)) {
        if (!positional.isEmpty())
            r.Refuse(CommandName(o.Command) + QStringLiteral(" takes no units: \"") + positional.join(u' ') + u'"');
        return;
    }
    o.Targets.Fresh = r.IsSet("fresh");
    o.Targets.All = r.IsSet("all");
    r.Number("parallel", o.Parallel);
    for (const QString& text : positional) {
        if (IsValidIPText(text)) {
            o.Targets.IPs << text;
            continue;
        }
        const int32_t nad = IntegerTextOrDefault(text, 0);
        if (nad == 0)
            r.Refuse(QStringLiteral("not a NAD or an IP address: \"") + text + u'"');
        else
            o.Targets.Nads << nad;
    }
    if (o.Targets.IPs.isEmpty() && o.Targets.Nads.isEmpty() && !o.Targets.Fresh && !o.Targets.All)
        r.Refuse(QStringLiteral("name the units: NADs, IP addresses, --fresh or --all"));
}

namespace {

// The adapter the units are reached through; none when it is refused.
std::optional<TEthernetAdapterInfo> Adapter(TOptionReader& r)
{
    if (!r.IsSet("adapter")) {
        TEthernetAdapterInfo local;
        if (!local.DetectLocal()) {
            r.Refuse(QStringLiteral("no adapter carries this host's address: choose one with --adapter"));
            return std::nullopt;
        }
        r.O.Link.AdapterName = local.AdapterName;
        return local;
    }
    TEthernetAdapterInfoList adapters;
    adapters.Refresh();
    const QString wanted = r.Value("adapter");
    for (int i = 0; i < adapters.Count(); ++i) {
        const TEthernetAdapterInfo* adapter = adapters.Items(i);
        if (adapter->AdapterName == wanted || adapter->IPAddress == wanted) {
            r.O.Link.AdapterName = adapter->AdapterName;
            return *adapter;
        }
    }
    r.Refuse(QStringLiteral("no adapter is named or addressed ") + Quoted(wanted));
    return std::nullopt;
}

// A unit named by an address the adapter cannot reach is refused, never sent to.
void UnitAddresses(TOptionReader& r, const TEthernetAdapterInfo& adapter)
{
    for (const QString& ip : std::as_const(r.O.Targets.IPs)) {
        const QString fault = UnitAddressFault(ip, adapter.IPAddress, adapter.SubnetMask);
        if (!fault.isEmpty())
            r.Refuse(QStringLiteral("unit ") + Quoted(ip) + QStringLiteral(": ") + fault +
                     QStringLiteral(" (adapter ") + adapter.AdapterName + QStringLiteral(", ") + adapter.IPAddress +
                     u')');
    }
}

// A password file holds the password on its first line: a file larger than this is refused
// unread, never read to its end.
constexpr qint64 MaxPasswordFileBytes = 4096;

void PasswordFile(TOptionReader& r, QString& password)
{
    const QString path = r.Value("password-file");
    const QFileInfo info(path);
    const QString tooLarge = QStringLiteral("--password-file: ") + Quoted(path) +
                             QStringLiteral(" is larger than %1 bytes; a password file holds the password on its "
                                            "first line")
                                 .arg(MaxPasswordFileBytes);
    QFile file(path);
    if (const QString notFile = NotPlainFile(path); !notFile.isEmpty()) {
        r.Refuse(QStringLiteral("--password-file: ") + Quoted(path) + QStringLiteral(" is ") + notFile);
    } else if (info.size() > MaxPasswordFileBytes) {
        r.Refuse(tooLarge);
    } else if (!file.open(QIODevice::ReadOnly)) {
        r.Refuse(QStringLiteral("can't read the password file ") + Quoted(path) + QStringLiteral(": ") +
                 file.errorString());
    } else {
        // A file that grew since, or one whose size the system does not tell, is read no further.
        const QByteArray bytes = file.read(MaxPasswordFileBytes + 1);
        if (bytes.size() > MaxPasswordFileBytes)
            r.Refuse(tooLarge);
        password = QString::fromUtf8(bytes).section(u'\n', 0, 0);
        if (password.endsWith(u'\r'))
            password.chop(1);
    }
}

}   // namespace

// The dump file is found writable before the unit's memory is read.
void PrepareDump(TOptionReader& r)
{
    QString error;
    if (!DumpFileWritable(r.O.DumpPath, error))
        r.Refuse(QStringLiteral("-o: can't write ") + Quoted(r.O.DumpPath) + QStringLiteral(": ") + error);
}

// The password and the adapter; the store commands resolve an adapter only when one is
// named, to refuse one that is not there.
void PrepareLink(TOptionReader& r)
{
    if (!Takes(r.O.Command, TakesStoreOnly) || r.IsSet("adapter")) {
        if (const std::optional<TEthernetAdapterInfo> adapter = Adapter(r))
            UnitAddresses(r, *adapter);
    }
    QString password = r.Environment.Password;
    if (r.IsSet("password-file"))
        PasswordFile(r, password);
    r.O.Link.PasswordCode = password.isEmpty() ? 0 : TextChecksum(password, 0);
}
