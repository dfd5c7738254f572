/*
 * Holds the one table that every question about a command is answered from: lookup by enum value,
 * lookup by the name as typed, or a test of one takes flag. Help walks the table through Commands
 * in the order it is written.
 */
#include "LoaderCommand.h"

#include <algorithm>
#include <iterator>

namespace {

// There is one entry for each TCommand value, all eleven, so a lookup by enum always finds a row.
// Takes is an OR of the flags; for send it is 1|2|4 = 7.
const TCommandInfo CommandTable[] = {
    {TCommand::Discover, "discover", "", "List every unit that answers on the adapter.", TakesListing,
     TUnitOperation::Info},
    {TCommand::Info, "info", "NAD|IP...", "Show what the units report about themselves.", TakesUnits | TakesListing,
     TUnitOperation::Info},
    {TCommand::Send, "send", "NAD|IP...", "Write serial number, kernel, program and settings into the units.",
     TakesUnits | TakesImages | TakesSerials, TUnitOperation::Send},
    {TCommand::Verify, "verify", "NAD|IP...", "Compare the units with the files and settings, writing nothing.",
     TakesUnits | TakesImages, TUnitOperation::Verify},
    {TCommand::Start, "start", "NAD|IP...", "Start the PLC program.", TakesUnits, TUnitOperation::StartPlc},
    {TCommand::Stop, "stop", "NAD|IP...", "Stop the PLC program.", TakesUnits, TUnitOperation::StopPlc},
    {TCommand::Dump, "dump", "kernel|program NAD|IP", "Save the unit's kernel or program memory into a file (-o).",
     TakesUnits, TUnitOperation::DumpKernel},
    {TCommand::Station, "station", "",
     "Production: give every fresh unit that appears the send, several at a time (--rework: every unit left "
     "holding its serial number by an interrupted send, under that number).",
     TakesImages | TakesSerials, TUnitOperation::Send},
    {TCommand::Serials, "serials", "set|show|ledger",
     "Set or show the next number of a serial number series in the record store, or list every number given.",
     TakesStoreOnly, TUnitOperation::Info},
    {TCommand::Records, "records", "",
     "List the units' records from the record store: a table, or --csv or --json to export.", TakesStoreOnly,
     TUnitOperation::Info},
    {TCommand::Store, "store", "show|set|unset [URL|FILE]",
     "Show or set the record store of this machine's line, which every front end writes and claims numbers in.",
     TakesStoreOnly, TUnitOperation::Info},
};

}   // namespace

std::span<const TCommandInfo> Commands()
{
    return CommandTable;
}

const TCommandInfo& CommandInfo(TCommand command)
{
    // Searches the table in order and returns the first entry for that command; each command
    // appears in the table exactly once.
    return *std::find_if(std::begin(CommandTable), std::end(CommandTable),
                         [command](const TCommandInfo& info) { return info.Command == command; });
}

const TCommandInfo* FindCommand(const QString& name)
{
    for (const TCommandInfo& info : CommandTable) {
        // The match is exact and case-sensitive, so "Send" or "sen" finds no entry and the result
        // is null.
        if (name == QLatin1String(info.Name))
            return &info;
    }
    return nullptr;
}

QString CommandName(TCommand command)
{
    return QLatin1String(CommandInfo(command).Name);
}

bool Takes(TCommand command, TTakes what)
{
    // Tests one flag against the entry's sum. Takes(Send, TakesSerials) is 7 & 4 = 4, which is
    // true; Takes(Send, TakesListing) is 7 & 16 = 0, which is false.
    return (CommandInfo(command).Takes & what) != 0;
}
