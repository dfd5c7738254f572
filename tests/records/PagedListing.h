// A listing read a page at a time, on either kind of store: records whose start ties across
// a page's end, read whole and in order oldest first, newest first, by pages of the caller's
// and after a given id, each once.
#pragma once

#include "RecordStore.h"

#include <gtest/gtest.h>

inline void ExpectEveryRecordOnceInOrder(TRecordStore& store, const QString& station)
{
    // Three records share each start: a listing that went on by its start alone would lose
    // or repeat them at a page's end.
    constexpr int Count = 4500;
    const QDateTime first = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
    QList<qint64> ids;
    for (int i = 0; i < Count; ++i) {
        TUnitRecord unit;
        unit.IP = QStringLiteral("127.0.0.2");
        unit.Serial = unit.SerialTaken = 0;
        unit.Outcome = i % 10 == 9 ? TUnitOutcome::Failed : TUnitOutcome::Succeeded;
        unit.Started = first.addSecs(i / 3);
        unit.Message = QString::number(i);
        QString error;
        ASSERT_TRUE(store.Write(RecordEntry(unit, station, QString()), error)) << error.toStdString();
    }
    TRecordFilter all;
    all.Station = station;
    QStringList order;
    QString error;
    ASSERT_TRUE(store.Query(
        all,
        [&](const TStoredRecord& record) {
            order << record.Unit.Message;
            ids << record.Id;
            return true;
        },
        error))
        << error.toStdString();
    ASSERT_EQ(order.size(), Count);
    for (int i = 0; i < Count; ++i)
        ASSERT_EQ(order[i], QString::number(i));

    // Newest first, 700 at a time, each page going on from the last's end.
    TRecordFilter page = all;
    page.NewestFirst = true;
    page.Limit = 700;
    QStringList newest;
    for (int pages = 0; pages < 10; ++pages) {
        QList<TStoredRecord> records;
        TRecordPlace last;
        ASSERT_TRUE(store.Query(page, records, error, &last)) << error.toStdString();
        for (const TStoredRecord& record : records)
            newest.prepend(record.Unit.Message);
        if (records.size() < page.Limit)
            break;
        page.After = last;
    }
    EXPECT_EQ(newest, order);

    TRecordFilter failed = all;
    failed.FailedOnly = true;
    failed.AboveId = ids[Count - 21];
    QList<TStoredRecord> records;
    ASSERT_TRUE(store.Query(failed, records, error)) << error.toStdString();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].Unit.Message, QString::number(Count - 11));

    // A reader that has read enough stops the listing.
    int read = 0;
    ASSERT_TRUE(store.Query(
        all, [&read](const TStoredRecord&) { return ++read < 3; }, error));
    EXPECT_EQ(read, 3);
}
