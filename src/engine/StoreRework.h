// StoreRework: rework against a line's record store. What the store knows of the number a
// unit holds is judged by ReworkRefusal; a rework about to write its unit claims the number in
// the store first, so that no other station or process reworks the unit meanwhile, and the
// claims of this run are renewed on a thread of their own for as long as it lives: those of a
// run cut off (killed, a power cut) lapse.
#pragma once

#include "RecordStore.h"
#include "UnitJob.h"

#include <QMutex>

#include <memory>

class TStoreRework : public TReworkGate {
public:
    // station and operatorName: as the run's records name them.
    TStoreRework(std::shared_ptr<TRecordStore> store, QString station, QString operatorName);
    ~TStoreRework() override;

    // A store that cannot be read, or claimed in, refuses the rework, in its words.
    QString Refusal(int32_t held) override;
    QString Claim(int32_t held, const QString& unit, QString& note) override;

private:
    class TRenewer;

    const std::shared_ptr<TRecordStore> FStore;
    const QString FStation;
    const QString FOperator;
    const QString FOwner;   // tells this run's claims from every other run's
    QMutex FRenewerMutex;
    std::unique_ptr<TRenewer> FRenewer;   // from the first claim on
};
