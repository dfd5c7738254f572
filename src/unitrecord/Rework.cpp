#include "Rework.h"

#include <algorithm>

namespace {

// The record's send put number into its unit, or may have (its reply lost, or cut short), or
// it was a rework of that number: either way the unit came to hold it through a send on record.
bool Wrote(const TUnitRecord& record, int32_t number)
{
    if (record.ReworkOf == number)
        return true;
    const bool named = record.Serial == number || record.SerialTaken == number;
    switch (record.SerialStep) {
    case TStepResult::Ok:
    case TStepResult::Unknown:
    case TStepResult::Interrupted:
        return named;
    case TStepResult::NotAsked:
    case TStepResult::Err:
        break;
    }
    return false;
}

}   // namespace

QString ReworkRefusal(int32_t held, const QList<TUnitRecord>& records)
{
    if (held < 1)
        return QStringLiteral("the unit holds no serial number (a fresh unit): rework finishes units that hold one");
    const QString number = QStringLiteral("serial number ") + QString::number(held);
    if (records.isEmpty())
        return number + QStringLiteral(" is not known to the record store: rework finishes only units whose record "
                                       "says they were interrupted or failed");
    const auto ok = std::find_if(records.cbegin(), records.cend(), [held](const TUnitRecord& record) {
        return record.Outcome == TUnitOutcome::Succeeded && (record.Serial == held || record.SerialTaken == held);
    });
    if (ok != records.cend())
        return number + QStringLiteral(" has an ok record (") + ok->IP + QStringLiteral(", ") +
               ok->Started.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
               QStringLiteral("): rework leaves the unit alone");
    if (std::none_of(records.cbegin(), records.cend(),
                     [held](const TUnitRecord& record) { return Wrote(record, held); }))
        return number + QStringLiteral(" was never written by a send on record: rework finishes only units "
                                       "interrupted or failed after their number was written");
    return {};
}
