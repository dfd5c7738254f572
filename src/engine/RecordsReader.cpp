#include "RecordsReader.h"

#include <QMutex>

#include <memory>

// Lives on the reader's thread with the store, whose connections belong to that thread.
class TRecordsReader::TWorker : public QObject {
public:
    bool Open(const QString& location, QString& error)
    {
        if (FStore && FStore->OpenError().isEmpty() &&
            TRecordStore::Identity(location) == TRecordStore::Identity(FStore->Location()))
            return true;
        auto store = std::make_shared<TRecordStore>();
        {
            const QMutexLocker lock(&FMutex);
            FStore = store;
        }
        return store->Open(location, error);
    }
    TRecordStore& Store() { return *FStore; }
    // From the asker's thread: the read under way ends now rather than at its time-out.
    void Cancel()
    {
        const QMutexLocker lock(&FMutex);
        if (FStore)
            FStore->Cancel();
    }

private:
    QMutex FMutex;   // FStore, replaced on the reader's thread, cancelled from the asker's
    std::shared_ptr<TRecordStore> FStore;
};

TRecordsReader::TRecordsReader(QObject* parent) : QObject(parent), FWorker(new TWorker)
{
    FWorker->moveToThread(&FThread);
    // The store goes with the thread's last events, on the thread its connections are of;
    // reads still waiting go with it, unanswered.
    connect(&FThread, &QThread::finished, FWorker, &QObject::deleteLater);
    FThread.setObjectName(QStringLiteral("records reader"));
    FThread.start();
}

TRecordsReader::~TRecordsReader()
{
    // On PostgreSQL a read under way ends at once; on SQLite within the store's busy time-out.
    FWorker->Cancel();
    FThread.quit();
    FThread.wait();
}

void TRecordsReader::Read(const QString& location, const TRecordFilter& filter, TAnswer answer)
{
    QMetaObject::invokeMethod(FWorker, [this, worker = FWorker, location, filter, answer = std::move(answer)] {
        QList<TStoredRecord> records;
        TRecordPlace last;
        QString error;
        if (worker->Open(location, error))
            worker->Store().Query(filter, records, error, &last);
        // Dropped with this reader when it is gone before the answer arrives.
        QMetaObject::invokeMethod(this, [answer, records = std::move(records), last, error] {
            answer(records, last, error);
        });
    });
}
