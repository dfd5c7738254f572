// Rework: a unit left holding its serial number by a send that was interrupted or failed
// after the number went in (its kernel area erased, say) is finished under that number,
// taking no new one. Whether a unit may be is decided here, from what the records of its
// number say, and nowhere else.
#pragma once

#include "UnitRecord.h"

#include <QList>
#include <QString>

#include <cstdint>

// Why the unit holding held (-1: none, a fresh unit) may not be reworked, in words; empty
// when it may. records: every record of that number (that holds it or took it), oldest
// first. A unit whose number has an ok record is never reworked; nor one whose number no
// record knows, or whose records never wrote it.
QString ReworkRefusal(int32_t held, const QList<TUnitRecord>& records);
