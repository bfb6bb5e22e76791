// Where the variable-range layout may lay pairs and punch uncached holes:
// the end of physical memory the processor can address, and the window from
// 4 GB up to TOM2 that is write-back by default when SYSCFG says so.
#pragma once

#include "mtrr/mtrr_range_lists.h"
#include "platform/base/types.h"

// 2^width for the boot processor's physical address width: no pair may
// reach past it (its base and mask registers carry no higher address bits).
uint64_t PhysicalAddressLimit();

// [4 GB, TOM2) when SYSCFG bits 21 and 22 are both set and TOM2 is above
// 4 GB, else all zero. Memory there without a matching pair is write-back.
MEMORY_RANGE WriteBackWindow();

// Whether an uncached hole [Base, End) only covers memory that may be
// uncached. Outside the window that holds for every address that is not
// write-back, which the callers ensure; inside the window memory without a
// pair is write-back, so the hole's part there must lie in one uncached
// entry.
bool HoleMayBeUncached(uint64_t Base, uint64_t End);

// Range limited to [0, PhysicalAddressLimit()); all zero if nothing is left.
MEMORY_RANGE ClipToAddressLimit(MEMORY_RANGE Range);
