/*
 * Declares every option of every command in one table, with bit masks saying which commands take
 * each one and for which of them help lists it. From that table it derives the parser's setup and
 * the checks that need no knowledge of what a value names. AddOptions registers a command's
 * options with the parser. DeclaredRefusal then makes five passes over the parsed result in a
 * fixed order: an option refused for the command, a value option given twice, a file name with a
 * control character, a number outside its range, and options that exclude each other. The first
 * fault found comes back in words; an empty text means none.
 */
#include "OptionTable.h"

#include "RecordNames.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace {

// ORs each command's bit into one mask; constexpr, so the masks below are fixed at compile time.
constexpr unsigned Bits(std::initializer_list<TCommand> commands)
{
    unsigned bits = 0;
    for (const TCommand command : commands)
        bits |= CommandBit(command);
    return bits;
}

constexpr unsigned StoreOnly = Bits({TCommand::Serials, TCommand::Records, TCommand::Store});
// Every bit up to and including Store's: with Store at 1 << 5, (1 << 6) - 1 gives 63, six bits
// set.
constexpr unsigned AllCommands = (CommandBit(TCommand::Store) << 1) - 1;
// The commands that reach units: all but the three store commands.
constexpr unsigned Reaching = AllCommands & ~StoreOnly;
constexpr unsigned Targets = Bits(
    {TCommand::Info, TCommand::Send, TCommand::Verify, TCommand::Start, TCommand::Stop, TCommand::Dump});
constexpr unsigned Writing = Bits({TCommand::Send, TCommand::Station});
constexpr unsigned Comparing = Writing | CommandBit(TCommand::Verify);
constexpr unsigned Station = CommandBit(TCommand::Station);
constexpr unsigned Serials = CommandBit(TCommand::Serials);
constexpr unsigned Records = CommandBit(TCommand::Records);

// Upper bound of --next and of records --serial, 2147483647, so a serial number fits a signed
// 32-bit integer.
constexpr int64_t Int32Max = std::numeric_limits<int32_t>::max();

const TChoices ModelChoices{HardwareModels, "hardware model", ""};
// With a unit set, a rate may be given without it: ChoiceIndex appends the unit before the lookup.
const TChoices BaudRateChoices{IEXBaudRates, "IEX baud rate", "kbps"};

// In the order help lists them. The store commands reach no unit; they take the link
// options all the same, unlisted, so that a script may give every command the same ones.
const TOptionDeclaration Options[] = {
    {"adapter", "NAME|IP", "Network adapter, by name or address (default: the one carrying this host's address).",
     Reaching, StoreOnly},
    {"port", "N", "Controller UDP port (default 8442).", Reaching, StoreOnly, TRange{1, 65535}},
    {"password-file", "FILE", "File whose first line is the controllers' password.", Reaching, StoreOnly},
    {"timeout", "MS", "Reply time-out of each attempt in ms (default 1000).", Reaching, StoreOnly, TRange{1, 600000}},
    {"attempts", "N", "Sends of one request at most (default 8).", Reaching, StoreOnly, TRange{1, 100}},
    {"wait", "MS", "How long discovery collects answers, in ms (default 200).", Reaching, StoreOnly, TRange{1, 60000}},
    {"json", "", "JSON lines only: one event per line, one result per unit.", Reaching},
    {"json", "", "JSON lines: one object per line.", StoreOnly},
    {"records", "URL|FILE",
     "Record store: an SQLite file, or postgresql://user@host:port/database (default: the recipe's, else "
     "ORVEL_RECORDS, else this machine's ('store set'), else the SQLite file in the user's data folder); send and "
     "station take only the store so named.",
     Writing | Serials | Records},
    {"fresh", "", "Every unit without serial number that answers.", Targets},
    {"all", "", "Every unit that answers.", Targets},
    {"parallel", "P", "Units at a time (default 8).", Targets, 0, TRange{1, 254}},
    {"kernel", "FILE", "Kernel image file (.bin).", Comparing},
    {"program", "FILE", "PLC program image file (.bin).", Comparing},
    {"nad-alias", "N",
     "NAD alias (0: none); one unit's: a send to several units (station, --fresh, --all) refuses another.", Comparing},
    {"model", "NAME", "Hardware model: %1.", Comparing, 0, std::nullopt, &ModelChoices},
    {"iex-baud", "RATE", "IEX baud rate: %1.", Comparing, 0, std::nullopt, &BaudRateChoices},
    {"dhcp", "", "IP configuration by DHCP.", Comparing},
    {"ip", "IP",
     "Static IP address; one unit's: a send to several units (station, --fresh, --all) refuses it (use --dhcp).",
     Comparing},
    {"mask", "IP", "Subnet mask of the static address.", Comparing},
    {"gateway", "IP", "Gateway (default 0.0.0.0: none).", Comparing},
    {"dns", "IP", "DNS server (default 0.0.0.0: none).", Comparing},
    {"series", "NAME",
     "Serial numbers from this series of the record store, each taken when its unit is about to receive it; the "
     "window's setting is not used.",
     Writing},
    {"serial", "N",
     "Serial number for the first fresh unit; the next units get the following numbers, each claimed in the "
     "record store first.",
     Writing},
    {"no-serial", "",
     "Write no serial number: the units stay fresh (a station, --fresh and --all need this or a source of numbers).",
     Writing},
    {"autoincrement", "",
     "Go on from the serial number the window keeps, and keep the next one there; a number given already in the "
     "record store is passed over.",
     Writing},
    {"rework", "",
     "Finish units left holding their serial number by a send that was interrupted or failed after the number "
     "went in: under that number, taking none; the kernel (and program) are written again. A unit whose number has "
     "an ok record, or no record, is refused and left alone. send: name the units; station: units that hold a "
     "number are taken instead of fresh ones.",
     Writing},
    {"station", "NAME", "Station name in the records (default: the host name).", Writing},
    {"operator", "NAME",
     "The operator's name, kept in every unit's record (default: ORVEL_OPERATOR; a station needs one, a send "
     "without names no one); "
     "blanks at its ends are dropped, at most 64 characters, no control characters.",
     Writing},
    {"positions", "FILE",
     "Fixture positions file, one 'ADDRESS NAME' a line ('#' starts a comment): every unit's record names its "
     "position, and a unit at an address the file does not list is left alone.",
     Writing},
    {"start-plc", "", "Start the PLC program after the send.", Writing},
    {"set-rtc", "", "Set the unit's clock after the send.", Writing},
    {"verify", "", "Read everything back after the send.", Writing},
    {"log", "FILE", "Production log file (default: the window's).", Writing},
    {"parallel", "P", "Units at a time (default 8).", Station, 0, TRange{1, 254}},
    {"units", "K", "Stop after this many units (default: until Ctrl-C).", Station, 0,
     TRange{1, std::numeric_limits<int>::max()}},
    {"scan", "MS", "Time between two looks for new units, in ms (default 1000).", Station, 0, TRange{100, 600000}},
    {"o,output", "FILE", "The dump file.", CommandBit(TCommand::Dump)},
    {"series", "NAME", "The series (default \"default\"; show and ledger: every series).", Serials},
    {"next", "N",
     "set: the series' next number, above every number it gave already and not given already by any "
     "source.",
     Serials, 0, TRange{1, Int32Max}},
    {"since", "DATE", "ledger: numbers given at or after this local date or time (2026-03-02, 2026-03-02T14:30).",
     Serials},
    {"serial", "N", "The unit with this serial number, or the one it was taken for: everything that went into it.",
     Records, 0, TRange{1, Int32Max}},
    {"since", "DATE", "Units started at or after this local date or time (2026-03-02, 2026-03-02T14:30).", Records},
    {"failed", "", "Only units that failed or were interrupted.", Records},
    {"station", "NAME", "Only units of this station.", Records},
    {"operator", "NAME", "Only units of this operator.", Records},
    {"recipe", "NAME", "Only units whose job came from the recipe of this name: which units got a release.", Records},
    {"csv", "", "Comma-separated values with a header line.", Records},
    // Known to every command, so that the others refuse it in words of their own.
    {"recipe", "FILE",
     "Recipe file: its kernel and program (each refused when it changed since the recipe was saved), settings, "
     "--verify and series. Options given here override single fields: --kernel FILE takes that file unchecked (the "
     "records then name the recipe \"NAME (kernel replaced)\"), --no-serial or --serial N replace the series.",
     Writing, AllCommands & ~Writing & ~Records, std::nullopt, nullptr,
     "--recipe goes with send and station (a recipe file) and records (a recipe's name) only"},
};

// Each entry holds for the commands of its mask: when its option is given with any of the others,
// its text is the refusal. Entries are tried in order, so --no-serial with --series gives the
// --no-serial text.
const TExclusion Exclusions[] = {
    {Comparing,
     "dhcp",
     {QStringLiteral("ip"), QStringLiteral("mask"), QStringLiteral("gateway"), QStringLiteral("dns")},
     "--dhcp goes with none of --ip, --mask, --gateway and --dns"},
    {Writing,
     "no-serial",
     {QStringLiteral("series"), QStringLiteral("serial"), QStringLiteral("autoincrement")},
     "--no-serial goes with none of --series, --serial and --autoincrement"},
    {Writing,
     "series",
     {QStringLiteral("serial"), QStringLiteral("autoincrement")},
     "--series goes with neither --serial nor --autoincrement"},
    {Writing,
     "rework",
     {QStringLiteral("series"), QStringLiteral("serial"), QStringLiteral("autoincrement"), QStringLiteral("no-serial")},
     "--rework keeps each unit's own serial number: it goes with none of --series, --serial, --autoincrement and "
     "--no-serial"},
    {CommandBit(TCommand::Send),
     "rework",
     {QStringLiteral("fresh"), QStringLiteral("all")},
     "--rework takes the units named (addresses or NADs), not --fresh or --all"},
    {Records, "csv", {QStringLiteral("json")}, "--csv or --json, not both"},
    {Targets, "fresh", {QStringLiteral("all")}, "--fresh or --all, not both: --all takes every unit that answers"},
};

// An option belongs to a command when either mask holds it; Listed decides only whether help shows
// it.
bool TakenBy(const TOptionDeclaration& option, TCommand command)
{
    return ((option.Listed | option.Unlisted) & CommandBit(command)) != 0;
}

// Names are comma-separated, short first: "o,output" gives o and output, and the checks use the
// last, long name.
QStringList NamesOf(const TOptionDeclaration& option)
{
    return QString::fromLatin1(option.Names).split(u',');
}

// Only help texts with a choices table carry %1, which is filled with the choices in words.
QString HelpOf(const TOptionDeclaration& option)
{
    const QString help = QLatin1String(option.Help);
    return option.Choices ? help.arg(ChoicesInWords(*option.Choices)) : help;
}

}   // namespace

// The value is put in quotes and made one line by OneLineText, so a refusal stays one line
// whatever was typed.
QString Quoted(const QString& text)
{
    return u'"' + OneLineText(text) + u'"';
}

std::optional<qlonglong> DecimalNumber(const QString& text)
{
    // Only an optional minus and 1 to 18 digits match, so toLongLong stays within 64 bits; "+5", "
    // 5", "5x" and a 19-digit number give none.
    static const QRegularExpression decimal(QStringLiteral("^-?[0-9]{1,18}$"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    return text.toLongLong();
}

// Names such as json, parallel, series, serial, since, station, operator and recipe are declared
// twice, for commands whose masks do not overlap, so at most one declaration matches a command.
const TOptionDeclaration* FindOption(TCommand command, const QString& name)
{
    for (const TOptionDeclaration& option : Options) {
        if (TakenBy(option, command) && NamesOf(option).contains(name))
            return &option;
    }
    return nullptr;
}

void AddOptions(QCommandLineParser& parser, TCommand command)
{
    // Qt's help option comes first, so --help and -h reach the caller's isSet("help") check.
    parser.addHelpOption();
    for (const TOptionDeclaration& declaration : Options) {
        if (!TakenBy(declaration, command))
            continue;
        QCommandLineOption option(NamesOf(declaration), HelpOf(declaration), QLatin1String(declaration.ValueName));
        // Unlisted options are still registered, so the parser accepts them; they are only hidden
        // from help.
        if ((declaration.Listed & CommandBit(command)) == 0)
            option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

QString DeclaredRefusal(const QCommandLineParser& parser, TCommand command)
{
    // An option counts as given only when the command takes that declaration, so the other
    // declaration of a shared name is not checked against the wrong command's range.
    const auto given = [&parser, command](const TOptionDeclaration& option) {
        return TakenBy(option, command) && parser.isSet(NamesOf(option).last());
    };
    for (const TOptionDeclaration& option : Options) {
        // A refusal text applies only to commands in the Unlisted mask: --recipe is known to every
        // command, so that those other than send, station and records refuse it in its own words
        // instead of the parser's.
        if (given(option) && option.Refusal && (option.Unlisted & CommandBit(command)) != 0)
            return QLatin1String(option.Refusal);
    }
    // Every option takes one value: a second would silently replace the first.
    for (const TOptionDeclaration& option : Options) {
        const QString name = NamesOf(option).last();
        // An empty value name marks a switch, whose repeats are not counted.
        if (!given(option) || *option.ValueName == '\0' || parser.values(name).size() < 2)
            continue;
        QStringList values;
        for (const QString& value : parser.values(name))
            values << Quoted(value);
        return QStringLiteral("--") + name + QStringLiteral(" is given more than once (") +
               values.join(QStringLiteral(", ")) + QStringLiteral("): give it once");
    }
    // A file's name goes into records, listings and log lines, each one line.
    for (const TOptionDeclaration& option : Options) {
        if (!given(option) || !QLatin1String(option.ValueName).contains(QLatin1String("FILE")))
            continue;
        const QString name = NamesOf(option).last();
        const QString value = parser.value(name);
        // IsLineBreaking decides which characters refuse the name.
        if (std::any_of(value.cbegin(), value.cend(), IsLineBreaking))
            return QStringLiteral("--") + name +
                   QStringLiteral(": a file name without control characters (newlines, tabs), not ") + Quoted(value);
    }
    for (const TOptionDeclaration& option : Options) {
        if (!given(option) || !option.Range)
            continue;
        const QString name = NamesOf(option).last();
        const std::optional<qlonglong> number = DecimalNumber(parser.value(name));
        // A value that is not plain decimal is refused the same way as one out of range: --port
        // 70000 gives "--port takes a whole number from 1 to 65535, not "70000"".
        if (!number || *number < option.Range->Low || *number > option.Range->High)
            return QStringLiteral("--") + name + QStringLiteral(" takes a whole number from ") +
                   QString::number(option.Range->Low) + QStringLiteral(" to ") + QString::number(option.Range->High) +
                   QStringLiteral(", not ") + Quoted(parser.value(name));
    }
    for (const TExclusion& exclusion : Exclusions) {
        // The exclusion's mask must hold the command, so --fresh with --all, for instance, is
        // checked only for the commands that take units.
        if ((exclusion.Commands & CommandBit(command)) == 0 || !parser.isSet(QLatin1String(exclusion.Option)))
            continue;
        for (const QString& other : exclusion.Others) {
            if (parser.isSet(other))
                return QLatin1String(exclusion.Text);
        }
    }
    return QString();
}

int ChoiceIndex(const TChoices& choices, const QString& text)
{
    const QString unit = QLatin1String(choices.Unit);
    // The unit is appended unless the text already ends with it, ignoring case, so "N" and "Nkbps"
    // look up the same name. With an empty unit, endsWith is true and the text is looked up as
    // given.
    return NameIndex(choices.Table, text.endsWith(unit, Qt::CaseInsensitive) ? text : text + unit);
}

QString ChoicesInWords(const TChoices& choices)
{
    QStringList names = Names(choices.Table);
    const QString unit = QLatin1String(choices.Unit);
    // Without a unit the names are said as they stand.
    if (unit.isEmpty())
        return NamesInWords(names);
    // The unit's length is chopped from each name, and the unit is said once after the list.
    for (QString& name : names)
        name.chop(unit.size());
    return NamesInWords(names) + u' ' + unit;
}
