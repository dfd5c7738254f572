/*
 * Decides, from a number's records, its ledger entry and its rework claims, whether a unit may be
 * finished under the number it holds. ReworkRefusal's checks run in a fixed order and the first
 * that applies decides. ReworkNote shares Wrote and CutOff with it but refuses nothing.
 */
#include "Rework.h"

#include <algorithm>

namespace {

// The record's send put number into its unit, or may have (its reply lost, or cut short), or
// it was a rework of that number: either way the unit came to hold it through a send on record.
bool Wrote(const TUnitRecord& record, int32_t number)
{
    // A rework record answers for its number whatever its serial step says, since the unit already
    // held it.
    if (record.ReworkOf == number)
        return true;
    const bool named = record.Serial == number || record.SerialTaken == number;
    switch (record.SerialStep) {
    case TStepResult::Ok:
    case TStepResult::Unknown:
    case TStepResult::Interrupted:
        // A step that ended ok, unanswered or interrupted may have put the number in; one not
        // asked or ending in err counts as not having written it.
        return named;
    case TStepResult::NotAsked:
    case TStepResult::Err:
        break;
    }
    return false;
}

QString Moment(const QDateTime& moment)
{
    return moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// No record answers for the number's send: the ledger gave it, and the run that took it
// ended before its record came.
bool CutOff(int32_t held, const TReworkFacts& facts)
{
    // A record that took the number counts as answering for it even if its step never wrote it, so
    // such a number is not cut off.
    return !facts.Given.isEmpty() &&
           std::none_of(facts.Records.cbegin(), facts.Records.cend(), [held](const TUnitRecord& record) {
               return Wrote(record, held) || record.SerialTaken == held;
           });
}

}   // namespace

QString ReworkRefusal(int32_t held, const TReworkFacts& facts)
{
    if (held < 1)
        return QStringLiteral("the unit holds no serial number (a fresh unit): rework finishes units that hold one");
    const QString number = QStringLiteral("serial number ") + QString::number(held);
    const QList<TUnitRecord>& records = facts.Records;
    const auto ok = std::find_if(records.cbegin(), records.cend(), [held](const TUnitRecord& record) {
        return record.Outcome == TUnitOutcome::Succeeded && (record.Serial == held || record.SerialTaken == held);
    });
    if (ok != records.cend())
        return number + QStringLiteral(" has an ok record (") + ok->IP + QStringLiteral(", ") + Moment(ok->Started) +
               QStringLiteral("): rework leaves the unit alone");
    if (facts.InFlight) {
        const TReworkClaim& claim = *facts.InFlight;
        return number + QStringLiteral(" is being reworked by station ") + claim.Station +
               (claim.Operator.isEmpty() ? QString() : QStringLiteral(" (operator ") + claim.Operator + u')') +
               QStringLiteral(" at ") + claim.Unit + QStringLiteral(" since ") + Moment(claim.Since) +
               QStringLiteral(": one rework of a unit at a time; should that run have been cut off (killed, a power "
                              "cut), its claim lapses %1 s after its last sign of life")
                   .arg(claim.LapseS);
    }
    // Comes before the empty-records check: a number the ledger gave with no records is allowed
    // here, while one the ledger never gave and no record names is refused below.
    if (CutOff(held, facts))
        return {};
    if (records.isEmpty())
        return number + QStringLiteral(" is not known to the record store (neither its records nor its ledger): "
                                       "rework finishes only units whose number the store gave");
    // Say the only record took held with its serial step not asked: CutOff is false because it
    // took the number, and no record wrote it, so the rework is refused here.
    if (std::none_of(records.cbegin(), records.cend(),
                     [held](const TUnitRecord& record) { return Wrote(record, held); }))
        return number + QStringLiteral(" was never written by a send on record: rework finishes only units "
                                       "interrupted or failed after their number was written");
    return {};
}

QString ReworkNote(int32_t held, const TReworkFacts& facts)
{
    QStringList said;
    // The same held >= 1 bound as ReworkRefusal's first check, so a fresh unit never gets the
    // cut-off note.
    if (held >= 1 && CutOff(held, facts))
        said << QStringLiteral("given ") + facts.Given +
                    QStringLiteral("; no record of its unit came: its run was cut off");
    if (facts.Lapsed)
        said << QStringLiteral("the rework of station ") + facts.Lapsed->Station + QStringLiteral(" at ") +
                    facts.Lapsed->Unit + QStringLiteral(" since ") + Moment(facts.Lapsed->Since) +
                    QStringLiteral(" gave no sign of life for %1 s: it was cut off").arg(facts.Lapsed->LapseS);
    return said.join(QStringLiteral("; "));
}
