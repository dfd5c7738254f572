// StoreRework: the rework check of a line's record store: the records of the number a unit
// holds, read from the store, judged by ReworkRefusal.
#pragma once

#include "RecordStore.h"
#include "UnitJob.h"

#include <memory>

// Safe on any thread: the store gives each its own connection. A store that cannot be read
// refuses the rework, in its words.
TReworkCheck StoreReworkCheck(std::shared_ptr<TRecordStore> store);
