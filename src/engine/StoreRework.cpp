#include "StoreRework.h"

#include "Rework.h"

#include <QThread>
#include <QUuid>
#include <QWaitCondition>

#include <atomic>

// Renews every claim of its owner a few times within the store's lapse, on its own thread
// and connection, so that a runner busy with its unit never waits for it.
class TStoreRework::TRenewer : public QThread {
public:
    TRenewer(std::shared_ptr<TRecordStore> store, QString owner) : FStore(std::move(store)), FOwner(std::move(owner)) {}
    ~TRenewer() override
    {
        {
            const QMutexLocker lock(&FMutex);
            FStop = true;
            FWake.wakeAll();
        }
        wait();
    }

protected:
    void run() override
    {
        const int interval = std::max(FStore->ReworkLapseMs / 4, 1);
        QMutexLocker lock(&FMutex);
        while (!FStop) {
            FWake.wait(&FMutex, QDeadlineTimer(interval));
            if (FStop)
                break;
            lock.unlock();
            // A store out of reach lets the claims lapse: another station may rework those units
            // once it reaches the store again, as it would after this run was cut off.
            QString error;
            FStore->RenewReworkClaims(FOwner, error);
            lock.relock();
        }
    }

private:
    const std::shared_ptr<TRecordStore> FStore;
    const QString FOwner;
    QMutex FMutex;
    QWaitCondition FWake;
    bool FStop = false;
};

TStoreRework::TStoreRework(std::shared_ptr<TRecordStore> store, QString station, QString operatorName)
    : FStore(std::move(store)),
      FStation(std::move(station)),
      FOperator(std::move(operatorName)),
      FOwner(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

TStoreRework::~TStoreRework() = default;

QString TStoreRework::Refusal(int32_t held)
{
    TReworkFacts facts;
    QString error;
    if (held >= 1 && !FStore->ReadReworkFacts(held, facts, error))
        return QStringLiteral("can't read the records of serial number ") + QString::number(held) +
               QStringLiteral(": ") + error;
    return ReworkRefusal(held, facts);
}

QString TStoreRework::Claim(int32_t held, const QString& unit, QString& note)
{
    if (held < 1)
        return ReworkRefusal(held, {});
    {
        // Renewing from the first claim on: none is left to lapse while its unit is written.
        const QMutexLocker lock(&FRenewerMutex);
        if (!FRenewer) {
            FRenewer = std::make_unique<TRenewer>(FStore, FOwner);
            FRenewer->start();
        }
    }
    TReworkFacts facts;
    QString refusal;
    QString error;
    if (!FStore->ClaimRework(
            held, {FStation, FOperator, unit, {}, 0}, FOwner,
            [held](const TReworkFacts& read) { return ReworkRefusal(held, read); }, facts, refusal, error))
        return QStringLiteral("can't claim serial number ") + QString::number(held) + QStringLiteral(": ") + error;
    if (refusal.isEmpty())
        note = ReworkNote(held, facts);
    return refusal;
}
