// Rework claims on either kind of store: of many claims of one number at once, from two
// stores (two stations) on many threads, one goes through and the others are refused with the
// facts they read; the claim holds until its station's rework record ends it.
#pragma once

#include "RecordStore.h"

#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

inline void ExpectOneReworkClaimAtATime(TRecordStore& one, TRecordStore& other, int32_t number)
{
    // The rules aside: only a claim under way refuses.
    const auto judge = [](const TReworkFacts& facts) {
        return facts.InFlight ? QStringLiteral("under way at ") + facts.InFlight->Station : QString();
    };
    QMutex mutex;
    QStringList claimed, refused, failed;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back(QThread::create([&, i] {
            const QString station = QStringLiteral("line-%1").arg(i);
            TReworkFacts facts;
            QString refusal;
            QString error;
            const bool answered = (i % 2 ? one : other)
                                      .ClaimRework(number, {station, QString(), QStringLiteral("127.0.0.2"), {}, 0},
                                                   QStringLiteral("run-") + station, judge, facts, refusal, error);
            const QMutexLocker lock(&mutex);
            (!answered ? failed : refusal.isEmpty() ? claimed : refused) << (answered ? refusal : error) + station;
        }));
    for (auto& thread : threads)
        thread->start();
    for (auto& thread : threads)
        thread->wait();
    ASSERT_TRUE(failed.isEmpty()) << failed.join(u'\n').toStdString();
    ASSERT_EQ(claimed.size(), 1) << claimed.join(u' ').toStdString();
    const QString holder = claimed[0];
    EXPECT_EQ(refused.size(), 7);
    for (const QString& refusal : std::as_const(refused))
        EXPECT_TRUE(refusal.startsWith(QStringLiteral("under way at ") + holder)) << refusal.toStdString();

    // The holder's rework record ends its claim, and the number may be claimed again.
    TUnitRecord reworked;
    reworked.IP = QStringLiteral("127.0.0.2");
    reworked.Serial = reworked.ReworkOf = number;
    reworked.Outcome = TUnitOutcome::Failed;
    reworked.Started = reworked.Ended = QDateTime::currentDateTime();
    QString error;
    ASSERT_TRUE(one.Write(RecordEntry(reworked, holder, QString()), error)) << error.toStdString();
    TReworkFacts facts;
    QString refusal;
    ASSERT_TRUE(other.ClaimRework(number, {QStringLiteral("line-9"), QString(), QStringLiteral("127.0.0.2"), {}, 0},
                                  QStringLiteral("run-9"), judge, facts, refusal, error))
        << error.toStdString();
    EXPECT_EQ(refusal, QString());
    ASSERT_EQ(facts.Records.size(), 1);
    EXPECT_EQ(facts.Records[0].ReworkOf, number);
}
