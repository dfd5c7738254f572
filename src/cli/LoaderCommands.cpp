/*
 * Runs one loader command from its parsed options to an exit code, printing through the console.
 * Exec builds an engine plan and, for commands that write units, opens the record store first. For
 * station it lets the engine scan for units; otherwise it discovers and filters the named units
 * itself and hands the engine the ones chosen. It then waits in a local event loop until the
 * engine ends, relaying the engine's signals to the console. A first signal stops work gently; a
 * second ends the process at once.
 */
#include "LoaderCommands.h"

#include "SignalWatcher.h"
#include "StationRecords.h"
#include "StoreRework.h"
#include "uCommunication.h"

#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

bool IsStation(const TLoaderOptions& options)
{
    return options.Command == TCommand::Station;
}

bool IsListing(const TLoaderOptions& options)
{
    return Takes(options.Command, TakesListing);
}

bool WritesUnits(const TLoaderOptions& options)
{
    return Takes(options.Command, TakesSerials);
}

}   // namespace

// The serial counter is made only when numbers are written without a series. With a series, or
// when no serial is written, FNumbers stays empty here.
TLoaderRun::TLoaderRun(TLoaderOptions options, TLoaderConsole& console)
    : FOptions(std::move(options)), FConsole(console)
{
    const TSerialSource& serial = FOptions.Job.Serial;
    if (serial.Write && serial.Series.isEmpty()) {
        // --autoincrement keeps the next number where the window keeps it; --serial alone
        // counts for this run only.
        if (serial.Autoincrement)
            FNumbers = std::make_shared<TSettingsSerialCounter>(serial.Number);
        else
            FNumbers = std::make_shared<TMemorySerialCounter>(serial.Number);
    }
}

TLoaderRun::~TLoaderRun() = default;

int TLoaderRun::Exec()
{
    TSignalWatcher signals;
    connect(&signals, &TSignalWatcher::Interrupted, this, &TLoaderRun::Interrupt);
    // The plan is built before the records open, because OpenRecords fills in its records part.
    // The engine is then made from the plan as it stands at that point.
    TEnginePlan plan = Plan();
    if (WritesUnits(FOptions)) {
        const int opened = OpenRecords(plan);
        if (opened != ExitOk)
            return opened;
    }
    FEngine = std::make_unique<TEngine>(plan);
    Connect(*FEngine);

    if (IsStation(FOptions)) {
        if (!FEngine->Scan())
            return ExitNoUnit;
    } else {
        QList<TUnitAddress> chosen;
        if (!DiscoverNamed(chosen))
            return ExitNoUnit;
        if (FInterrupted)
            return ExitCode();   // during the discovery: no unit was touched
        if (chosen.isEmpty()) {
            FConsole.Note(QStringLiteral("error: no unit answered"));
            return ExitNoUnit;
        }
        // The rework check is all or nothing: if one named unit is refused, no unit is run.
        if (!Reworkable(chosen))
            return ExitBadInput;
        FEngine->Run(chosen);
        if (!FEngine->Running() && FEngine->Finished().empty()) {
            // Every unit that answered is left alone by the positions file, each told already.
            FConsole.Note(QStringLiteral("error: no unit answered at an address of the positions file"));
            return ExitNoUnit;
        }
    }
    // Ended quits FLoop only while the loop is running. Entering the loop after the engine has
    // already stopped would leave it waiting with nothing to end it.
    if (FEngine->Running())
        FLoop.exec();
    if (!IsListing(FOptions))
        FConsole.Summary(FEngine->Finished(), FEngine->Failures(), FEngine->Lost());
    return ExitCode();
}

TEnginePlan TLoaderRun::Plan() const
{
    TEnginePlan plan;
    plan.Job.Operation = FOptions.Operation;
    plan.Job.What = FOptions.Job;
    plan.Job.Images = FOptions.Images;
    plan.Job.DumpPath = FOptions.DumpPath;
    plan.Job.Link = FOptions.Link;
    plan.Job.ProductionLogPath = FOptions.ProductionLogPath;
    plan.Job.Recipe = FOptions.Recipe;
    plan.Job.Operator = FOptions.Operator;
    plan.Positions = FOptions.Positions;
    plan.Parallel = FOptions.Parallel;
    plan.Units = FOptions.Units;
    plan.ScanInterval = FOptions.ScanInterval;
    plan.DiscoveryWait = FOptions.DiscoveryWait;
    plan.Station = FOptions.Station;
    plan.Series = FOptions.Job.Serial.Series;
    plan.Serials = FNumbers;
    return plan;
}

bool TLoaderRun::Reworkable(const QList<TUnitAddress>& units)
{
    // The gate exists only when OpenRecords ran with --rework; without it every unit passes.
    const std::shared_ptr<TReworkGate>& gate = FEngine->Plan().Job.Rework;
    if (!gate)
        return true;
    // Every unit named is asked before any is touched, by the number it answered under; each
    // runner asks again once it has read its unit.
    bool all = true;
    for (const TUnitAddress& unit : units) {
        // An empty refusal means the unit may be reworked. Each refusal is printed with the unit's
        // IP, and the loop goes on so the operator sees every refused unit in one run.
        const QString refusal = gate->Refusal(unit.Nad);
        if (!refusal.isEmpty()) {
            FConsole.Note(QStringLiteral("error: not reworked: ") + unit.IP + QStringLiteral(": ") + refusal);
            all = false;
        }
    }
    if (!all)
        FConsole.Note(QStringLiteral("error: nothing was written: name only units to rework"));
    return all;
}

int TLoaderRun::OpenRecords(TEnginePlan& plan)
{
    const QString source = FOptions.Job.Serial.Autoincrement ? QStringLiteral("--autoincrement")
                                                             : QStringLiteral("--serial");
    switch (OpenStationRecords(FOptions.Records, source, FNumbers, plan,
                               [this](TNoteLevel level, const QString& text) { Note(level, text); })) {
    // Each outcome maps to an exit code: a store that failed gives ExitStore, and an unknown
    // series or a read-only store is bad input. Only Ok goes on.
    case TRecordsOpened::StoreFailed:
        return ExitStore;
    case TRecordsOpened::UnknownSeries:
    case TRecordsOpened::ReadOnly:
        return ExitBadInput;
    case TRecordsOpened::Ok:
        break;
    }
    // The rework gate shares the plan's store, station and operator, so it can only be made once
    // the records are open.
    if (FOptions.Rework)
        plan.Job.Rework = std::make_shared<TStoreRework>(plan.Records->SharedStore(), plan.Station, plan.Job.Operator);
    if (IsStation(FOptions))
        FConsole.Note(QStringLiteral("station ") + FOptions.Station + QStringLiteral(": records go to ") +
                      plan.Records->Store().Location());
    return ExitOk;
}

void TLoaderRun::Connect(TEngine& station)
{
    connect(&station, &TEngine::Note, this, &TLoaderRun::Note);
    connect(&station, &TEngine::UnitMessage, this,
            [this](const QString& unit, const QDateTime& moment, const QString& text) {
                if (!IsListing(FOptions))
                    FConsole.Message(unit, moment, text);
            });
    connect(&station, &TEngine::UnitProgress, this,
            [this](const QString& unit, qint64 done, qint64 total) { FConsole.Progress(unit, done, total); });
    // The engine has kept the record before it tells.
    connect(&station, &TEngine::UnitFinished, this, [this](const TUnitRecord& record) {
        if (IsListing(FOptions))
            FConsole.UnitInfo(record);
        else
            FConsole.Result(record);
    });
    connect(&station, &TEngine::Ended, &FLoop, &QEventLoop::quit);
}

void TLoaderRun::Note(TNoteLevel level, const QString& text)
{
    FConsole.Note(NoteLine(level, text));
}

void TLoaderRun::Interrupt(int signal)
{
    // A second signal never returns here: EndNow leaves through _exit.
    if (FInterrupted)
        EndNow();
    FInterrupted = true;
    FSignal = signal;
    // FStop is the flag the discovery's link checks. The engine is told separately, and only if it
    // has been made yet.
    FStop = true;
    FConsole.Note(QStringLiteral("interrupted: every unit stops after its request under way; a second signal ends "
                                 "the run at once"));
    if (FEngine)
        FEngine->Stop();
}

void TLoaderRun::EndNow()
{
    const int kept = FEngine ? FEngine->KeepRecordsNow() : 0;
    FConsole.Note(QStringLiteral("ended at a second signal; records kept as far as they got: ") +
                  QString::number(kept));
    // Flushes every C stream, because _exit skips the flushing that a normal exit would do.
    std::fflush(nullptr);
    // The runners' threads may be in the middle of a wait: nothing of this process is
    // unwound, the records are in the store or its fallback file already.
    ::_exit(ExitCode());
}

bool TLoaderRun::DiscoverNamed(QList<TUnitAddress>& chosen)
{
    // The discovery waits on a thread of its own, so that this thread's event loop still hears
    // a signal: Interrupt sets FStop, and the wait ends at the link's next look at it.
    bool bound = false;
    QStringList nads;
    QStringList ips;
    // The thread writes bound, nads and ips; they are read only after wait() has joined it.
    const std::unique_ptr<QThread> discovery(QThread::create([this, &bound, &nads, &ips] {
        TCommunicator link;
        link.StopRequested = &FStop;
        link.SetOptions(FOptions.Link);
        bound = link.SelectAdapter(FOptions.Link.AdapterName);
        if (bound)
            link.Discover(&nads, &ips, FOptions.DiscoveryWait);
    }));
    QEventLoop waiting;
    connect(discovery.get(), &QThread::finished, &waiting, &QEventLoop::quit);
    discovery->start();
    // Runs this thread's events, signal notifications included, until the discovery thread reports
    // finished.
    waiting.exec();
    discovery->wait();
    if (!bound) {
        FConsole.Note(QStringLiteral("error: can't bind to adapter ") + FOptions.Link.AdapterName);
        return false;
    }
    chosen = Chosen(AnsweredUnits(nads, ips));
    return true;
}

QList<TUnitAddress> TLoaderRun::Chosen(const QList<TUnitAddress>& found)
{
    const TTargetChoice& targets = FOptions.Targets;
    // Commands that name no units, such as discover, and --all take every unit that answered,
    // unfiltered.
    if (!Takes(FOptions.Command, TakesUnits) || targets.All)
        return found;
    QList<TUnitAddress> chosen;
    // Duplicates are dropped by IP and the first choice is kept, so a unit named both by IP and by
    // NAD is run once.
    const auto choose = [&chosen](const TUnitAddress& unit) {
        for (const TUnitAddress& already : chosen) {
            if (already.IP == unit.IP)
                return;
        }
        chosen.append(unit);
    };
    for (const TUnitAddress& unit : found) {
        // Fresh units are those answering with NAD -1. They come first in the chosen list, then
        // the named IPs, then the named NADs.
        if (targets.Fresh && unit.Nad == -1)
            choose(unit);
    }
    for (const QString& ip : targets.IPs) {
        const auto it = std::find_if(found.cbegin(), found.cend(),
                                     [&ip](const TUnitAddress& unit) { return unit.IP == ip; });
        // A missing IP or NAD marks the run failed but does not stop it; the units that did answer
        // are still chosen.
        if (it == found.cend()) {
            FConsole.Note(QStringLiteral("error: no unit answered at ") + ip);
            FFailed = true;
        } else {
            choose(*it);
        }
    }
    for (const int32_t nad : targets.Nads) {
        bool answered = false;
        // A NAD chooses every unit answering under it, so two units sharing one NAD are both
        // taken.
        for (const TUnitAddress& unit : found) {
            if (unit.Nad == nad) {
                choose(unit);
                answered = true;
            }
        }
        if (!answered) {
            FConsole.Note(QStringLiteral("error: no unit answered as NAD %1").arg(nad));
            FFailed = true;
        }
    }
    return chosen;
}

int TLoaderRun::ExitCode() const
{
    // A record kept nowhere is what the operator must hear first, signal or not.
    if (FEngine && FEngine->RecordLost())
        return ExitStore;
    // The order decides the exit code: a lost record wins, then the signal's code, then any
    // failure. An interrupted run with one failed unit exits with the signal's code.
    if (FInterrupted)
        return TSignalWatcher::ExitCodeFor(FSignal);
    return FFailed || (FEngine && FEngine->Failed() > 0) ? ExitUnitFailed : ExitOk;
}
