/*
 * Two counters hand out serial numbers one at a time, each behind its own mutex so runner threads
 * never take the same one: one counts in memory, the other takes each number through
 * TakeStoredSerial.
 */
#include "SerialCounter.h"

TMemorySerialCounter::TMemorySerialCounter(int32_t first) : FNext(first) {}

TSerialTake TMemorySerialCounter::Take()
{
    const QMutexLocker lock(&FMutex);
    // A counter that has reached SerialNumbersUsedUp is not advanced, so every later take fails
    // the same way.
    if (FNext >= SerialNumbersUsedUp)
        return {-1, SerialNumbersUsedUpText(), true};
    if (FNext < 1)
        return {-1, QStringLiteral("serial number ") + QString::number(FNext) + QStringLiteral(" is not valid")};
    return {int32_t(FNext++), {}};
}

TSettingsSerialCounter::TSettingsSerialCounter(int32_t first) : FNext(first) {}

TSerialTake TSettingsSerialCounter::Take()
{
    const QMutexLocker lock(&FMutex);
    const TSerialTake taken = TakeStoredSerial(FNext);
    // Only a taken number moves the counter past it; a failed take leaves FNext as it was.
    if (taken.Number >= 1)
        FNext = int64_t(taken.Number) + 1;
    return taken;
}
