// RecordsReader: reads the record store on a thread of its own for a window, so that a store
// of years, or one another program holds locked, never holds up the window's thread.
//
//   Read(location, filter, answer) -> on the reader's thread: the store at location opened
//   (again only when the location changed, or its last open failed) and queried -> answer
//   called on the thread that asked, with the records, where the last stands, or why none.
//
// Requests are answered one at a time, in the order asked. A reader destroyed with requests
// waiting answers none of them: what asked is going too.
#pragma once

#include "RecordStore.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>

class TRecordsReader : public QObject {
    Q_OBJECT
public:
    using TAnswer =
        std::function<void(const QList<TStoredRecord>& records, const TRecordPlace& last, const QString& error)>;

    explicit TRecordsReader(QObject* parent = nullptr);
    ~TRecordsReader() override;

    void Read(const QString& location, const TRecordFilter& filter, TAnswer answer);

private:
    class TWorker;
    QThread FThread;
    TWorker* FWorker;
};
