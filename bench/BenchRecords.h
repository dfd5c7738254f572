// BenchRecords: the unit record the record benchmarks write, one sample for all of them.
#pragma once

#include "UnitRecord.h"

#include <QDateTime>

#include <cstdint>

// A unit at 127.0.0.2 sent successfully under serial number serial: its kernel, program and
// settings written, started then and 2.5 s long.
TUnitRecord BenchUnit(int32_t serial, const QDateTime& started);
