// Rework: which units may be finished under the serial number they hold, from the records of
// that number; and the same judged over a record store's records.
#include "Rework.h"
#include "StoreRework.h"

#include "TestPrinters.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using ::PrintTo;   // table rows print as their names

constexpr int32_t Held = 1005;
const QDateTime Morning(QDate(2026, 3, 2), QTime(8, 0));

// A send's record of the unit at 127.0.0.2: its outcome, and what became of Held.
TUnitRecord Sent(TUnitOutcome outcome, TStepResult serialStep, int32_t serial = Held, int32_t taken = Held)
{
    TUnitRecord record;
    record.IP = QStringLiteral("127.0.0.2");
    record.Started = Morning;
    record.Outcome = outcome;
    record.SerialStep = serialStep;
    record.Serial = serial;
    record.SerialTaken = taken;
    return record;
}

TUnitRecord Reworked(TUnitOutcome outcome)
{
    TUnitRecord record = Sent(outcome, TStepResult::NotAsked, Held, -1);
    record.ReworkOf = Held;
    return record;
}

const TUnitRecord Interrupted = Sent(TUnitOutcome::Interrupted, TStepResult::Ok);

struct TReworkCase {
    const char* Name;
    int32_t Held;
    QList<TUnitRecord> Records;   // oldest first
    const char* Refusal;          // the start of the refusal; nullptr: reworked
};

class ReworkOfAUnit : public ::testing::TestWithParam<TReworkCase> {};

TEST_P(ReworkOfAUnit, IsAllowedOnlyAfterItsNumberWasWrittenAndNeverWhenItHasAnOkRecord)
{
    const QString refusal = ReworkRefusal(GetParam().Held, GetParam().Records);
    if (!GetParam().Refusal)
        EXPECT_EQ(refusal, QString());
    else
        EXPECT_TRUE(refusal.startsWith(QLatin1String(GetParam().Refusal))) << refusal.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rework, ReworkOfAUnit,
    ::testing::Values(
        // The unit took its number, then the send stopped or failed: the kernel step cut
        // short, the unit gone, the write's reply lost, the write itself cut short.
        TReworkCase{"interrupted_after_the_number", Held, {Interrupted}, nullptr},
        TReworkCase{"failed_after_the_number", Held, {Sent(TUnitOutcome::Failed, TStepResult::Ok)}, nullptr},
        TReworkCase{"number_write_unanswered", Held, {Sent(TUnitOutcome::Failed, TStepResult::Unknown, -1)}, nullptr},
        TReworkCase{
            "number_write_cut_short", Held, {Sent(TUnitOutcome::Interrupted, TStepResult::Interrupted, -1)}, nullptr},
        TReworkCase{"rework_interrupted", Held, {Interrupted, Reworked(TUnitOutcome::Interrupted)}, nullptr},
        // A failed send to the unit later, one that wrote no number, does not hide the first.
        TReworkCase{"failed_again_later",
                    Held,
                    {Interrupted, Sent(TUnitOutcome::Failed, TStepResult::NotAsked, Held, -1)},
                    nullptr},
        TReworkCase{"fresh_unit", -1, {}, "the unit holds no serial number"},
        TReworkCase{"number_unknown", Held, {}, "serial number 1005 is not known to the record store"},
        TReworkCase{
            "ok_record", Held, {Sent(TUnitOutcome::Succeeded, TStepResult::Ok)}, "serial number 1005 has an ok"},
        TReworkCase{
            "reworked_already", Held, {Interrupted, Reworked(TUnitOutcome::Succeeded)}, "serial number 1005 has an ok"},
        // An ok record counts wherever it stands: a later failure never opens the unit again.
        TReworkCase{"ok_then_failed",
                    Held,
                    {Sent(TUnitOutcome::Succeeded, TStepResult::Ok), Sent(TUnitOutcome::Failed, TStepResult::NotAsked)},
                    "serial number 1005 has an ok"},
        // Taken for the unit but its write refused: the unit never got it from a send on record.
        TReworkCase{"taken_not_written",
                    Held,
                    {Sent(TUnitOutcome::Failed, TStepResult::Err, -1)},
                    "serial number 1005 was never written"},
        TReworkCase{"held_before_any_send",
                    Held,
                    {Sent(TUnitOutcome::Failed, TStepResult::NotAsked, Held, -1)},
                    "serial number 1005 was never written"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The store's records of the number, however many other numbers it holds, judged as above; a
// store that cannot be read refuses.
TEST(Rework, StoreCheckReadsTheRecordsOfTheUnitsNumber)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto store = std::make_shared<TRecordStore>();
    QString error;
    ASSERT_TRUE(store->Open(dir.filePath(QStringLiteral("records.sqlite")), error)) << error.toStdString();
    const TReworkCheck check = StoreReworkCheck(store);
    ASSERT_TRUE(store->Write(RecordEntry(Interrupted, QStringLiteral("line-1"), QString()), error));
    TUnitRecord other = Sent(TUnitOutcome::Succeeded, TStepResult::Ok, 1006, 1006);
    ASSERT_TRUE(store->Write(RecordEntry(other, QStringLiteral("line-1"), QString()), error));

    EXPECT_EQ(check(Held), QString());
    EXPECT_TRUE(check(1007).contains(QLatin1String("not known"))) << check(1007).toStdString();
    TUnitRecord finished = Reworked(TUnitOutcome::Succeeded);
    finished.Started = Morning.addSecs(60);
    ASSERT_TRUE(store->Write(RecordEntry(finished, QStringLiteral("line-1"), QString()), error));
    EXPECT_TRUE(check(Held).contains(QLatin1String("has an ok record"))) << check(Held).toStdString();

    auto closed = std::make_shared<TRecordStore>();
    EXPECT_TRUE(
        StoreReworkCheck(closed)(Held).startsWith(QLatin1String("can't read the records of serial number 1005")))
        << StoreReworkCheck(closed)(Held).toStdString();
}

}   // namespace
