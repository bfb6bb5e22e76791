// The record array and each record's brand-string and cache blocks, all
// allocated on the boot processor: the collection itself, which runs on
// every processor at once, calls no firmware service.
#pragma once

#include "platform/base/types.h"

// The initialisation sequence's allocation: `count` records (the
// CPU_INFO_HOB's processor count), cleared. A failed allocation leaves
// mCpuInfoRecords null.
void AllocateCpuInfoRecords(uint8_t count);

// Once the processor table is known, before the collection: one record for
// every processor of the table. An array that is missing or holds fewer
// records (the HOB counted fewer processors) is replaced by one of
// `processorCount` records. Then each record gets its cache block and its
// brand-string block, cleared. mCpuInfoRecordCount ends as the number of
// records the collection fills: processorCount, or 0 without an array.
void PrepareCpuInfoRecords(uint8_t processorCount);
