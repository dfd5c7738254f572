#include "StoreRework.h"

#include "Rework.h"

TReworkCheck StoreReworkCheck(std::shared_ptr<TRecordStore> store)
{
    return [store = std::move(store)](int32_t held) {
        QList<TUnitRecord> records;
        if (held >= 1) {
            TRecordFilter filter;
            filter.Serial = held;
            QString error;
            const bool read = store->Query(
                filter,
                [&records](const TStoredRecord& record) {
                    records << record.Unit;
                    return true;
                },
                error);
            if (!read)
                return QStringLiteral("can't read the records of serial number ") + QString::number(held) +
                       QStringLiteral(": ") + error;
        }
        return ReworkRefusal(held, records);
    };
}
