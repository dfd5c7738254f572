/*
 * Turns the arguments after the program name into TLoaderOptions, or into a text and an exit code
 * to end with. ParseLoaderCommandLine first handles help and version, which need no command. It
 * then finds the command, builds a QCommandLineParser holding only that command's options, and
 * hands the parsed result to a TOptionReader. Read runs each family's parse steps and, only when
 * all of them passed, the prepare steps that read files and settings. The reader keeps just the
 * first refusal, so the order of the calls in Read decides which fault the user hears.
 */
#include "LoaderOptions.h"

#include "OptionReader.h"

namespace {

// The name used in the usage lines and in the prefix of every refusal, instead of the path the
// program was started with.
const QString Program = QStringLiteral("orvel-loader");

// The general help: a usage line, each command with its arguments and summary, then the rules that
// hold across commands, and the exit codes.
QString ProgramHelp()
{
    QString text = QStringLiteral(
                       "Usage: %1 COMMAND [options]\n\n"
                       "Finds Orvel controllers on one network adapter and writes, verifies, starts, stops and\n"
                       "dumps them, several units at once. Everything the window does for one unit, scriptable.\n\n"
                       "Commands:\n")
                       .arg(Program);
    // The list is built from Commands(), so it holds exactly the entries of the command table, in
    // its order.
    for (const TCommandInfo& command : Commands())
        text += QStringLiteral("  %1 %2\n      %3\n")
                    .arg(QLatin1String(command.Name), QLatin1String(command.Arguments), QLatin1String(command.Summary));
    text += QStringLiteral(
                "\n'%1 COMMAND --help' lists the options of a command.\n\n"
                "The password comes from --password-file FILE or the environment variable ORVEL_PASSWORD,\n"
                "never from the command line.\n\n"
                "Every unit a send or the station writes gets a record in the record store of this machine's\n"
                "line, the one store the window and every command write: an SQLite file in the user's data\n"
                "folder unless a recipe, the environment variable ORVEL_RECORDS or this machine's setting\n"
                "('%1 store set') names another file or a PostgreSQL database\n"
                "(postgresql://user@host:port/database) that several stations share. Two that name\n"
                "different stores are refused, and so is --records naming another. Every serial number is\n"
                "claimed in that store before its unit gets it, whatever its source: --series NAME takes\n"
                "each from that series of the store (the window's SerialNumber setting is then neither\n"
                "read nor changed); --serial N counts from N for this run; --autoincrement goes on from\n"
                "the window's setting. The station, --fresh and --all need\n"
                "one of them, or --no-serial to write none: a unit left without a number stays fresh, and\n"
                "would be taken for a new unit and written again.\n\n"
                "--recipe FILE gives send and station the files, settings, --verify and series a line lead\n"
                "saved: each file is refused (exit 2, before anything is sent) when it changed since the\n"
                "recipe was saved. An option given as well overrides its own field: --kernel FILE takes that\n"
                "file unchecked, --series, --serial, --autoincrement or --no-serial replace the recipe's\n"
                "series. Every unit's record names the recipe; 'records --recipe NAME' lists its units.\n\n"
                "A static --ip or a --nad-alias other than 0 is one unit's: the station, --fresh, --all\n"
                "and several units named refuse them (use --dhcp, or send to one unit at a time).\n\n"
                "The station takes a fresh unit at an address it wrote before as a new unit when the one\n"
                "before was written successfully (it answers under its number now); after a unit that\n"
                "failed there, only once that address fell silent for a scan (the unit was swapped). It\n"
                "says once per unit when it skips one, and why.\n\n"
                "Every record of a send or the station names its operator: --operator NAME, else the\n"
                "environment variable ORVEL_OPERATOR ('records --operator NAME' lists their units).\n"
                "--positions FILE names the fixture position of each unit address, one 'ADDRESS NAME' a\n"
                "line ('#' starts a comment): every record names its unit's position, and a unit at an\n"
                "address the file does not list is left alone, said once per address (one line for\n"
                "those a scan finds together). A name with a control character, a positions file with\n"
                "an address or a name twice or a line it cannot read, and a unit named by an address\n"
                "it does not list are refused (exit 2, before anything is sent).\n\n"
                "Once the serial numbers run out (2147483647 is the highest), the station takes no\n"
                "further unit and ends, saying so once; a unit found then gets no number, nothing is\n"
                "written into it and it has no record (exit 1). 'station --serial N --units K' is refused\n"
                "when the numbers from N cannot cover K units.\n\n"
                "A send interrupted or failed after its unit took a serial number leaves the unit holding\n"
                "it, no longer fresh: 'send --rework NAD|IP...' and 'station --rework' finish such units\n"
                "under their own numbers, taking none, and the record says so. A unit whose number has an\n"
                "ok record or no record, and a fresh unit, are refused in words and left alone ('send\n"
                "--rework' asks about every unit named before it touches any: exit 2).\n\n"
                "Exit codes: 0 every unit succeeded; 1 at least one unit failed; 2 bad usage or bad input\n"
                "(said before anything is sent: an unknown --series, a log, dump file or record store that\n"
                "cannot be written, a store to read that is not there, too); 3 no unit answered or the\n"
                "adapter could not be bound; 4 the record store could not be opened or refused, or a\n"
                "record could be kept neither in it nor in its fallback file (the run stops before the\n"
                "next unit); 130 interrupted by Ctrl-C (SIGINT), 143 by SIGTERM, 129 by SIGHUP (the\n"
                "terminal closed): each unit stops after its request under way and its record is kept;\n"
                "a second signal ends the run at once, keeping a record of every unit as far as it got.\n"
                "A closed output (| head) loses the output, never the run.\n")
                .arg(Program);
    return text;
}

// A refusal carries exit code 2 and leaves the options at their defaults; Done() is then true, so
// the caller prints the text and ends.
TParsedCommandLine Refused(const QString& text)
{
    TParsedCommandLine result;
    result.Text = text;
    result.ExitCode = ExitBadInput;
    return result;
}

// The parser names the program by the path it was started with; the usage line names the
// command too.
QString CommandHelp(const QCommandLineParser& parser, const TCommandInfo& command)
{
    QString help = parser.helpText();
    // The parser's first line, everything before the first newline, is replaced with one that
    // names the program and the command. Trimming drops the trailing blank when the command takes
    // no arguments.
    help.replace(0, help.indexOf(u'\n'),
                 (QStringLiteral("Usage: ") + Program + u' ' + QLatin1String(command.Name) +
                  QStringLiteral(" [options] ") + QLatin1String(command.Arguments))
                     .trimmed());
    return help;
}

// Text into values, then what the values name, in the order the refusals are to be heard.
void Read(TOptionReader& reader)
{
    const TCommand command = reader.O.Command;
    // Because Refuse keeps only the first refusal, a declared fault is the one reported when there
    // is one. Such faults are an option refused for this command, one given twice, a file name
    // with a control character, a number out of range, or options that exclude each other.
    reader.Refuse(DeclaredRefusal(reader.P, command));
    ParseLink(reader);
    // The positional arguments are an action for serials and store, and units to reach for every
    // other command.
    if (command == TCommand::Serials)
        ParseSerials(reader, reader.P.positionalArguments());
    else if (command == TCommand::Store)
        ParseStore(reader, reader.P.positionalArguments());
    else
        ParseUnits(reader, reader.P.positionalArguments());
    if (Takes(command, TakesImages))
        ParseSettings(reader);
    if (Takes(command, TakesSerials))
        ParseSerialSource(reader);
    if (Takes(command, TakesSerials) || command == TCommand::Records)
        ParseOperator(reader);
    if (command == TCommand::Station) {
        // Number copies a value only when the option is given, so the defaults (8 at a time, 0
        // units, 1000 ms) otherwise stand; DeclaredRefusal has already checked the range.
        reader.Number("parallel", reader.O.Parallel);
        reader.Number("units", reader.O.Units);
        reader.Number("scan", reader.O.ScanInterval);
        ParseSerialsForUnits(reader);
    }
    if (command == TCommand::Records)
        ParseRecordFilter(reader);
    // A refusal from the parse steps stops here, so no file, setting or adapter is read for a
    // command line already known to be wrong.
    if (!reader.Ok())
        return;
    // PrepareLink runs for every command, those that only use the store included.
    PrepareLink(reader);
    if (command == TCommand::Dump)
        PrepareDump(reader);
    if (Takes(command, TakesStoreOnly))
        PrepareStoreToRead(reader);
    if (Takes(command, TakesImages))
        PrepareSettings(reader);
    // The serial source, production log and positions are prepared only for commands that take
    // serial numbers.
    if (Takes(command, TakesSerials)) {
        PrepareSerialSource(reader);
        PrepareLog(reader);
        PreparePositions(reader);
    }
}

}   // namespace

TParsedCommandLine ParseLoaderCommandLine(const QStringList& arguments, const TLoaderEnvironment& environment)
{
    TParsedCommandLine result;
    const QString first = arguments.value(0);
    if (first.isEmpty() || first == QLatin1String("--help") || first == QLatin1String("-h") ||
        first == QLatin1String("help")) {
        result.Text = ProgramHelp();
        // No argument at all prints the general help with exit code 2, while asking for it prints
        // it with 0.
        result.ExitCode = first.isEmpty() ? ExitBadInput : ExitOk;
        return result;
    }
    if (first == QLatin1String("--version")) {
        // The exit code stays 0, but Done() is true because Text is set, so the caller prints the
        // version and ends.
        result.Text = Program + QStringLiteral(" " ORVEL_VERSION_TEXT);
        return result;
    }
    const TCommandInfo* command = FindCommand(first);
    // An unknown first word is refused before any parser is built.
    if (!command)
        return Refused(Program + QStringLiteral(": unknown command \"") + first + QStringLiteral("\"; '") + Program +
                       QStringLiteral(" --help' lists the commands"));
    TLoaderOptions& options = result.Options;
    options.Command = command->Command;
    options.Operation = command->Operation;

    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(command->Summary));
    // The positional argument's help depends on the command; its synopsis is always the command
    // table's Arguments.
    if (command->Command == TCommand::Serials)
        parser.addPositionalArgument(
            QStringLiteral("action"),
            QStringLiteral("set: give the series its next number; show: the series and their next numbers."),
            QLatin1String(command->Arguments));
    else if (command->Command == TCommand::Store)
        parser.addPositionalArgument(QStringLiteral("action"),
                                     QStringLiteral("show: the line's store and what names it; set: make a store "
                                                    "this machine's (it is opened first); unset: forget it."),
                                     QLatin1String(command->Arguments));
    else
        parser.addPositionalArgument(QStringLiteral("targets"), QStringLiteral("Units by NAD or IP address."),
                                     QLatin1String(command->Arguments));
    // Only options this command takes are added, so any other one is an unknown-option error from
    // the parser.
    AddOptions(parser, command->Command);
    const QString prefix = Program + u' ' + first + QStringLiteral(": ");
    // The parser skips its first argument as the program's name, so "program command" takes that
    // place, and the arguments after the command follow.
    if (!parser.parse(QStringList{Program + u' ' + first} + arguments.mid(1)))
        return Refused(prefix + parser.errorText());
    // --help is answered before any value is checked, so it works even with bad values beside it.
    if (parser.isSet(QStringLiteral("help"))) {
        result.Text = CommandHelp(parser, *command);
        return result;
    }
    TOptionReader reader(parser, options, environment);
    Read(reader);
    // The first refusal is reported after a prefix naming the program and the command, and ends
    // the run with exit code 2.
    if (!reader.Ok()) {
        result.Text = prefix + reader.Error;
        result.ExitCode = ExitBadInput;
    }
    return result;
}
