/*
 * Opens a station's record store before any unit is touched and wires it into the run's plan, and
 * tells the operator what became of each record kept. OpenStationRecords goes in this order: open
 * the store, refuse one it cannot write, flush the records waiting in the fallback file, then pick
 * the plan's serial number counter. TellKept turns one keep result into operator lines. Each
 * message goes through the note callback with its level; nothing is returned but the outcome.
 */
#include "StationRecords.h"

#include "StoreSerialCounter.h"

#include <algorithm>

void TellKept(const TKeepResult& kept, const QString& whenLost,
              const std::function<void(TNoteLevel, const QString&)>& note)
{
    // Notes come first, whatever the outcome; a record neither Waiting nor Lost went into the
    // store and gives no further line.
    if (!kept.Notes.isEmpty())
        note(TNoteLevel::Warning, kept.Notes);
    if (kept.Kept == TKept::Waiting)
        note(TNoteLevel::Warning, kept.Text);
    else if (kept.Kept == TKept::Lost)
        note(TNoteLevel::Error, kept.Text + whenLost);
}

TRecordsOpened OpenStationRecords(const QString& location, const QString& source,
                                  std::shared_ptr<TSerialCounter> numbers, TEnginePlan& plan,
                                  const std::function<void(TNoteLevel, const QString&)>& note)
{
    auto store = std::make_shared<TRecordStore>();
    QString error;
    // On any early return the plan's Records is left as it was.
    if (!store->Open(location, error)) {
        note(TNoteLevel::Error, error);
        return TRecordsOpened::StoreFailed;
    }
    const QString readOnly = store->ReadOnly();
    if (!readOnly.isEmpty()) {
        note(TNoteLevel::Error, readOnly);
        return TRecordsOpened::ReadOnly;
    }
    auto records = std::make_shared<TRecordKeeper>(store, TRecordKeeper::DefaultFallbackPath(*store));
    QStringList notes;
    // A flush that leaves records waiting only warns: the run goes on, and those records stay in
    // the fallback file.
    const int written = records->Flush(error, &notes);
    for (const QString& line : std::as_const(notes))
        note(TNoteLevel::Warning, line);
    if (written > 0)
        note(TNoteLevel::Info, QStringLiteral("%1 records that waited in %2 are in the store now")
                                   .arg(QString::number(written), records->FallbackPath()));
    if (!error.isEmpty())
        note(TNoteLevel::Warning, QStringLiteral("records still wait in %1: %2").arg(records->FallbackPath(), error));

    // Cleared first, so a counter from an earlier open of the same plan never outlives this one;
    // with neither a series nor numbers, Serials stays empty.
    plan.Serials.reset();
    if (!plan.Series.isEmpty()) {
        // A misspelt series is found here, before any unit is touched, not at the first unit.
        QList<TSeriesState> series;
        if (!store->ReadSeries(series, error)) {
            note(TNoteLevel::Error, error);
            return TRecordsOpened::StoreFailed;
        }
        const bool known = std::any_of(series.cbegin(), series.cend(),
                                       [&plan](const TSeriesState& one) { return one.Name == plan.Series; });
        if (!known) {
            note(TNoteLevel::Error,
                 QStringLiteral("no serial number series \"") + plan.Series +
                     QStringLiteral("\" in the record store ") + store->Location() +
                     QStringLiteral("; 'orvel-loader serials show' lists the series, 'orvel-loader serials set "
                                    "--series NAME --next N' starts one"));
            return TRecordsOpened::UnknownSeries;
        }
        // A named series wins over numbers given with it: those numbers are then not used.
        plan.Serials = std::make_shared<TStoreSerialCounter>(store, plan.Series, plan.Station);
    } else if (numbers) {
        // Numbers of this run or of the settings go into the store's set of given numbers
        // before their units get them: one given already elsewhere is passed over.
        plan.Serials = std::make_shared<TClaimedSerialCounter>(numbers, store, source, plan.Station);
    }
    // Reached only when every check passed; each refusal above returns without setting Records.
    plan.Records = records;
    return TRecordsOpened::Ok;
}
