// Rework: which units may be finished under the serial number they hold, from what the store
// knows of that number; the same judged over a record store, whose claims let one rework of a
// unit through at a time.
#include "Rework.h"
#include "StoreRework.h"

#include "TestPrinters.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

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

const QString GivenBySeries = QStringLiteral("by series s at line-1, 2026-03-02T07:59:00.000Z");

TReworkClaim ClaimOf(const char* station)
{
    return {QLatin1String(station), QStringLiteral("Anna Berg"), QStringLiteral("127.0.0.2"), Morning, 60};
}

struct TReworkCase {
    const char* Name;
    int32_t Held;
    TReworkFacts Facts;    // the records oldest first
    const char* Refusal;   // the start of the refusal; nullptr: reworked
};

class ReworkOfAUnit : public ::testing::TestWithParam<TReworkCase> {};

TEST_P(ReworkOfAUnit, IsAllowedOnlyAfterItsNumberWasWrittenAndNeverWhenItHasAnOkRecord)
{
    const QString refusal = ReworkRefusal(GetParam().Held, GetParam().Facts);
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
        TReworkCase{"interrupted_after_the_number", Held, {{Interrupted}}, nullptr},
        TReworkCase{"failed_after_the_number", Held, {{Sent(TUnitOutcome::Failed, TStepResult::Ok)}}, nullptr},
        TReworkCase{"number_write_unanswered", Held, {{Sent(TUnitOutcome::Failed, TStepResult::Unknown, -1)}}, nullptr},
        TReworkCase{
            "number_write_cut_short", Held, {{Sent(TUnitOutcome::Interrupted, TStepResult::Interrupted, -1)}}, nullptr},
        TReworkCase{"rework_interrupted", Held, {{Interrupted, Reworked(TUnitOutcome::Interrupted)}}, nullptr},
        // A failed send to the unit later, one that wrote no number, does not hide the first.
        TReworkCase{"failed_again_later",
                    Held,
                    {{Interrupted, Sent(TUnitOutcome::Failed, TStepResult::NotAsked, Held, -1)}},
                    nullptr},
        // The ledger gave the number and no record of its unit came (a kill, a power cut);
        // a rework refused meanwhile wrote nothing and says nothing of the send.
        TReworkCase{"cut_off_before_its_record", Held, {{}, GivenBySeries}, nullptr},
        TReworkCase{"cut_off_then_a_rework_refused",
                    Held,
                    {{Sent(TUnitOutcome::Failed, TStepResult::NotAsked, Held, -1)}, GivenBySeries},
                    nullptr},
        // Another rework's claim: under way, or its run gone silent.
        TReworkCase{"rework_under_way",
                    Held,
                    {{Interrupted}, {}, ClaimOf("line-2")},
                    "serial number 1005 is being reworked by station line-2 (operator Anna Berg) at 127.0.0.2"},
        TReworkCase{"rework_cut_off", Held, {{Interrupted}, {}, std::nullopt, ClaimOf("line-2")}, nullptr},
        TReworkCase{"fresh_unit", -1, {}, "the unit holds no serial number"},
        TReworkCase{"number_unknown", Held, {}, "serial number 1005 is not known to the record store"},
        TReworkCase{
            "ok_record", Held, {{Sent(TUnitOutcome::Succeeded, TStepResult::Ok)}}, "serial number 1005 has an ok"},
        TReworkCase{"reworked_already",
                    Held,
                    {{Interrupted, Reworked(TUnitOutcome::Succeeded)}, {}, ClaimOf("line-2")},
                    "serial number 1005 has an ok"},
        // An ok record counts wherever it stands: a later failure never opens the unit again.
        TReworkCase{"ok_then_failed",
                    Held,
                    {{Sent(TUnitOutcome::Succeeded, TStepResult::Ok),
                      Sent(TUnitOutcome::Failed, TStepResult::NotAsked)}},
                    "serial number 1005 has an ok"},
        // Taken for the unit but its write refused: the unit never got it from a send on record,
        // whatever the ledger says.
        TReworkCase{"taken_not_written",
                    Held,
                    {{Sent(TUnitOutcome::Failed, TStepResult::Err, -1)}, GivenBySeries},
                    "serial number 1005 was never written"},
        TReworkCase{"held_before_any_send",
                    Held,
                    {{Sent(TUnitOutcome::Failed, TStepResult::NotAsked, Held, -1)}},
                    "serial number 1005 was never written"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A rework that may go ahead says what it finishes when that is more than an interrupted send.
TEST(Rework, NoteNamesARunCutOffAndAReworkCutOff)
{
    EXPECT_EQ(ReworkNote(Held, {{Interrupted}}), QString());
    EXPECT_EQ(ReworkNote(Held, {{}, GivenBySeries}),
              QStringLiteral("given by series s at line-1, 2026-03-02T07:59:00.000Z; no record of its unit came: "
                             "its run was cut off"));
    EXPECT_EQ(ReworkNote(Held, {{Interrupted}, {}, std::nullopt, ClaimOf("line-2")}),
              QStringLiteral("the rework of station line-2 at 127.0.0.2 since 2026-03-02 08:00:00 gave no sign of "
                             "life for 60 s: it was cut off"));
}

class StoreRework : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }

    // The line's store as one more station or process opens it.
    std::shared_ptr<TRecordStore> Open(int lapseMs = 60000)
    {
        auto store = std::make_shared<TRecordStore>();
        store->ReworkLapseMs = lapseMs;
        QString error;
        EXPECT_TRUE(store->Open(Dir.filePath(QStringLiteral("records.sqlite")), error)) << error.toStdString();
        return store;
    }

    void Write(TRecordStore& store, const TUnitRecord& record, const char* station)
    {
        QString error;
        ASSERT_TRUE(store.Write(RecordEntry(record, QLatin1String(station), QString()), error)) << error.toStdString();
    }

    // The store's clock when the claim of number was last renewed; -1: no claim.
    qint64 Alive(int32_t number)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
        db.setDatabaseName(Dir.filePath(QStringLiteral("records.sqlite")));
        qint64 alive = -1;
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT alive FROM rework_claims WHERE number = %1").arg(number)) &&
                query.next())
                alive = query.value(0).toLongLong();
        }
        db = {};
        QSqlDatabase::removeDatabase(QStringLiteral("look"));
        return alive;
    }

    QTemporaryDir Dir;
};

// The store's records of the number, however many other numbers it holds, judged as above; a
// store that cannot be read refuses.
TEST_F(StoreRework, RefusalReadsTheRecordsOfTheUnitsNumber)
{
    auto store = Open();
    TStoreRework gate(store, QStringLiteral("line-1"), QStringLiteral("Anna Berg"));
    Write(*store, Interrupted, "line-1");
    Write(*store, Sent(TUnitOutcome::Succeeded, TStepResult::Ok, 1006, 1006), "line-1");

    EXPECT_EQ(gate.Refusal(Held), QString());
    EXPECT_TRUE(gate.Refusal(1007).contains(QLatin1String("not known"))) << gate.Refusal(1007).toStdString();
    TUnitRecord finished = Reworked(TUnitOutcome::Succeeded);
    finished.Started = Morning.addSecs(60);
    Write(*store, finished, "line-1");
    EXPECT_TRUE(gate.Refusal(Held).contains(QLatin1String("has an ok record"))) << gate.Refusal(Held).toStdString();

    TStoreRework closed(std::make_shared<TRecordStore>(), QStringLiteral("line-1"), QString());
    EXPECT_TRUE(closed.Refusal(Held).startsWith(QLatin1String("can't read the records of serial number 1005")))
        << closed.Refusal(Held).toStdString();
    QString note;
    EXPECT_TRUE(closed.Claim(Held, QStringLiteral("127.0.0.2"), note).startsWith(QLatin1String("can't claim")));
}

// Two runs (two stations, or two processes) on one store: the first claims the unit's number,
// the second is refused in words until the first's rework record ends the claim.
TEST_F(StoreRework, OneReworkOfANumberAtATimeUntilItsRecordComes)
{
    auto first = Open();
    auto second = Open();
    Write(*first, Interrupted, "line-1");
    TStoreRework one(first, QStringLiteral("line-1"), QStringLiteral("Anna Berg"));
    TStoreRework other(second, QStringLiteral("line-2"), QStringLiteral("Ben Ode"));
    QString note;
    ASSERT_EQ(one.Claim(Held, QStringLiteral("127.0.0.2"), note), QString());
    EXPECT_EQ(note, QString());
    for (const QString& refusal : {other.Refusal(Held), other.Claim(Held, QStringLiteral("127.0.0.2"), note),
                                   one.Claim(Held, QStringLiteral("127.0.0.2"), note)})
        EXPECT_TRUE(refusal.startsWith(
            QLatin1String("serial number 1005 is being reworked by station line-1 (operator Anna Berg) at 127.0.0.2")))
            << refusal.toStdString();

    // Another station's records of the number end nothing, its refused rework's among them;
    // the claimant's rework record does.
    TUnitRecord refused = Sent(TUnitOutcome::Failed, TStepResult::NotAsked, Held, -1);
    refused.Failure = {TFailureKind::NotReworkable, QStringLiteral("error: not reworked: ") + other.Refusal(Held)};
    Write(*second, refused, "line-2");
    Write(*second, Reworked(TUnitOutcome::Failed), "line-2");
    EXPECT_NE(other.Refusal(Held), QString());
    Write(*first, Reworked(TUnitOutcome::Failed), "line-1");
    EXPECT_EQ(other.Claim(Held, QStringLiteral("127.0.0.2"), note), QString());
}

// A run holding a claim renews it while it lives; a claim its run stopped renewing (the run cut
// off) lapses, and the next rework takes the unit over, saying so.
TEST_F(StoreRework, AClaimHoldsWhileItsRunLivesAndLapsesOnceItIsCutOff)
{
    auto store = Open(400);
    Write(*store, Interrupted, "line-1");
    QString note;
    {
        TStoreRework cutOff(store, QStringLiteral("line-1"), QStringLiteral("Anna Berg"));
        ASSERT_EQ(cutOff.Claim(Held, QStringLiteral("127.0.0.2"), note), QString());
        const qint64 claimed = Alive(Held);
        ASSERT_GT(claimed, 0);
        QElapsedTimer waited;
        waited.start();
        while (Alive(Held) == claimed && waited.elapsed() < 30000)
            QThread::msleep(20);
        EXPECT_GT(Alive(Held), claimed);   // renewed
    }
    // Gone without its record: after its lapse nothing holds the unit.
    const qint64 lastSign = Alive(Held);
    auto other = Open(400);
    TStoreRework next(other, QStringLiteral("line-2"), QString());
    QString refusal;
    QElapsedTimer waited;
    waited.start();
    do {
        QThread::msleep(50);
        refusal = next.Claim(Held, QStringLiteral("127.0.0.2"), note);
    } while (!refusal.isEmpty() && waited.elapsed() < 30000);
    EXPECT_EQ(refusal, QString());
    EXPECT_GE(Alive(Held), lastSign + 400);
    EXPECT_TRUE(note.startsWith(QLatin1String("the rework of station line-1 at 127.0.0.2 since ")))
        << note.toStdString();
    EXPECT_TRUE(note.endsWith(QLatin1String("gave no sign of life for 1 s: it was cut off"))) << note.toStdString();
}

// A number the store gave whose unit's record never came is finished, and the rework says so.
TEST_F(StoreRework, ANumberTakenWithNoRecordOfItsUnitIsNamedAndReworked)
{
    auto store = Open();
    QString error;
    ASSERT_TRUE(store->SetNextSerial(QStringLiteral("s"), 2000, error)) << error.toStdString();
    ASSERT_EQ(store->TakeSerial(QStringLiteral("s"), QStringLiteral("line-9"), error), 2000) << error.toStdString();
    TStoreRework gate(store, QStringLiteral("line-1"), QString());
    EXPECT_EQ(gate.Refusal(2000), QString());
    QString note;
    EXPECT_EQ(gate.Claim(2000, QStringLiteral("127.0.0.5"), note), QString());
    EXPECT_TRUE(note.startsWith(QLatin1String("given by series s at line-9, "))) << note.toStdString();
    EXPECT_TRUE(note.endsWith(QLatin1String("no record of its unit came: its run was cut off"))) << note.toStdString();
    EXPECT_TRUE(gate.Refusal(2001).startsWith(QLatin1String("serial number 2001 is not known to the record store")));
}

}   // namespace
