// The variable-range layout's working lists: the memory that must be
// write-back and the memory that must stay uncached, as sorted lists of
// disjoint, non-touching ranges ended by an all-zero terminator, with the
// list operations and the iterator that cuts a range around the uncached
// list. Fixed-size module state: nothing is allocated.
#pragma once

#include "mtrr/mtrr_registers.h"
#include "platform/base/types.h"

struct MEMORY_RANGE {
  uint64_t Base;
  uint64_t End;  // exclusive
};

// Slots of each list, the terminator included. Write-back: at most nine
// ranges (eight pairs and a request) cut by at most nine uncached ranges
// never give more than 28 entries at once. Uncached: the worst case is
// eight disjoint uncached pairs and a disjoint uncached request (or a
// write-back request that splits one of eight entries in two): nine
// ranges and the terminator.
inline constexpr uint32_t kWriteBackRangeSlots = 50;
inline constexpr uint32_t kUncachedRangeSlots = mtrr::kVariableMtrrPairCount + 2;

extern MEMORY_RANGE mWriteBackRanges[kWriteBackRangeSlots];
extern MEMORY_RANGE mUncachedRanges[kUncachedRangeSlots];

// Set when an insertion found its list full; the layout then fails with
// EFI_OUT_OF_RESOURCES instead of working from a list without terminator.
// By the sizes above it cannot happen; the check keeps it that way.
extern uint8_t mRangeListOverflow;

// The iterator state of NextPieceOutsideUncached: the rest of the range
// still to cut (all zero when there is none) and the index of the
// uncached entry it had reached.
extern MEMORY_RANGE mPendingRemainder;
extern uint8_t mUncachedCursor;

// A list and its number of slots.
struct RANGE_LIST {
  MEMORY_RANGE* Entries;
  uint32_t Slots;
};
RANGE_LIST WriteBackList();
RANGE_LIST UncachedList();

bool IsTerminator(const MEMORY_RANGE& Range);
// Empties both lists and the iterator state, and clears the overflow flag.
void ClearRangeLists();

// Stores [Base, End) at Index, moving the entries from Index on one slot
// up. Returns false (and sets mRangeListOverflow) when the list has no slot
// left for the terminator afterwards; nothing is changed then.
bool InsertRangeAt(RANGE_LIST List, uint32_t Index, uint64_t Base, uint64_t End);
// Removes entry Index, moving the later entries and the terminator down.
void RemoveRangeAt(RANGE_LIST List, uint32_t Index);

// Adds Range to the list, joining every entry it overlaps or touches.
void MergeRange(RANGE_LIST List, MEMORY_RANGE Range);
// Takes Range out of the list: entries inside it go, entries it overlaps
// are shortened, an entry that holds it is split in two.
void CutRange(RANGE_LIST List, MEMORY_RANGE Range);

// One step of cutting Range into its pieces outside every uncached entry.
// On return Range holds the next piece (all zero when none is left) and the
// rest is kept as the pending remainder; returns true while more pieces
// follow. ForEachPieceOutsideUncached runs the whole loop.
bool NextPieceOutsideUncached(MEMORY_RANGE* Range);
// Merges every piece of Range outside the uncached list into the
// write-back list.
void MergeWriteBackOutsideUncached(MEMORY_RANGE Range);
