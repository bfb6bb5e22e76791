// The write-back and uncached range lists of the variable-range layout and
// their operations: insertion with its bound check, removal, merging,
// cutting, and the iterator over a range's pieces outside the uncached list.
#include "mtrr/mtrr_range_lists.h"

MEMORY_RANGE mWriteBackRanges[kWriteBackRangeSlots];
MEMORY_RANGE mUncachedRanges[kUncachedRangeSlots];
uint8_t mRangeListOverflow;
MEMORY_RANGE mPendingRemainder;
uint8_t mUncachedCursor;

namespace {

void ClearList(RANGE_LIST List) {
  for (uint32_t i = 0; i < List.Slots; ++i) List.Entries[i] = MEMORY_RANGE{};
}

uint32_t TerminatorIndex(RANGE_LIST List, uint32_t From) {
  uint32_t i = From;
  while (i < List.Slots && !IsTerminator(List.Entries[i])) ++i;
  return i;
}

}  // namespace

RANGE_LIST WriteBackList() {
  return RANGE_LIST{mWriteBackRanges, kWriteBackRangeSlots};
}
RANGE_LIST UncachedList() {
  return RANGE_LIST{mUncachedRanges, kUncachedRangeSlots};
}

bool IsTerminator(const MEMORY_RANGE& Range) {
  return Range.Base == 0 && Range.End == 0;
}

void ClearRangeLists() {
  ClearList(WriteBackList());
  ClearList(UncachedList());
  mPendingRemainder = MEMORY_RANGE{};
  mUncachedCursor = 0;
  mRangeListOverflow = 0;
}

bool InsertRangeAt(RANGE_LIST List, uint32_t Index, uint64_t Base, uint64_t End) {
  const uint32_t terminator = TerminatorIndex(List, Index);
  // After the move the terminator sits one slot higher; it must still fit.
  if (terminator + 1 >= List.Slots) {
    mRangeListOverflow = 1;
    return false;
  }
  for (uint32_t i = terminator + 1; i > Index; --i) List.Entries[i] = List.Entries[i - 1];
  List.Entries[Index] = MEMORY_RANGE{Base, End};
  return true;
}

void RemoveRangeAt(RANGE_LIST List, uint32_t Index) {
  const uint32_t terminator = TerminatorIndex(List, Index);
  if (terminator == Index) return;
  for (uint32_t i = Index; i < terminator; ++i) List.Entries[i] = List.Entries[i + 1];
  if (terminator == List.Slots) List.Entries[terminator - 1] = MEMORY_RANGE{};
}

void MergeRange(RANGE_LIST List, MEMORY_RANGE Range) {
  uint64_t base = Range.Base;
  uint64_t end = Range.End;
  // Absorb every entry that overlaps or touches [base, end] (both ends
  // inclusive, so touching ranges join), and every entry the range covers.
  uint32_t i = 0;
  while (i < List.Slots && !IsTerminator(List.Entries[i])) {
    const MEMORY_RANGE entry = List.Entries[i];
    const bool baseInside = base >= entry.Base && base <= entry.End;
    const bool endInside = end >= entry.Base && end <= entry.End;
    if (baseInside || endInside) {
      base = base < entry.Base ? base : entry.Base;
      end = end > entry.End ? end : entry.End;
      RemoveRangeAt(List, i);
    } else if (base < entry.Base && end > entry.End) {
      RemoveRangeAt(List, i);
    } else {
      ++i;
    }
  }
  // What is left lies wholly before or after each entry: insert before the
  // first entry that starts above it.
  uint32_t at = 0;
  while (at < List.Slots && !IsTerminator(List.Entries[at]) && List.Entries[at].End < base) ++at;
  InsertRangeAt(List, at, base, end);
}

void CutRange(RANGE_LIST List, MEMORY_RANGE Range) {
  uint32_t i = 0;
  while (i < List.Slots && !IsTerminator(List.Entries[i])) {
    MEMORY_RANGE& entry = List.Entries[i];
    if (entry.End <= Range.Base || entry.Base >= Range.End) {
      ++i;
    } else if (entry.Base >= Range.Base && entry.End <= Range.End) {
      RemoveRangeAt(List, i);
    } else if (entry.Base < Range.Base && entry.End > Range.End) {
      // The entry holds the whole range, so no other entry meets it. The
      // tail goes in first: a full list keeps the entry whole.
      if (InsertRangeAt(List, i + 1, Range.End, entry.End)) List.Entries[i].End = Range.Base;
      return;
    } else if (entry.Base < Range.Base) {
      entry.End = Range.Base;
      ++i;
    } else {
      entry.Base = Range.End;
      ++i;
    }
  }
}

bool NextPieceOutsideUncached(MEMORY_RANGE* Range) {
  if (!IsTerminator(mPendingRemainder)) {
    *Range = mPendingRemainder;
    mPendingRemainder = MEMORY_RANGE{};
  } else {
    mUncachedCursor = 0;
  }
  if (Range->End <= mUncachedRanges[0].Base) return false;  // before every uncached range
  while (mUncachedCursor < kUncachedRangeSlots && !IsTerminator(mUncachedRanges[mUncachedCursor]) &&
         Range->Base >= mUncachedRanges[mUncachedCursor].End) {
    ++mUncachedCursor;
  }
  if (mUncachedCursor >= kUncachedRangeSlots || IsTerminator(mUncachedRanges[mUncachedCursor])) return false;
  const MEMORY_RANGE u = mUncachedRanges[mUncachedCursor];
  if (Range->Base >= u.Base) {
    // The range starts inside u.
    if (Range->End <= u.End) {
      *Range = MEMORY_RANGE{};
      return false;
    }
    Range->Base = u.End;
    const uint32_t next = mUncachedCursor + 1u;
    if (next >= kUncachedRangeSlots || IsTerminator(mUncachedRanges[next])) return false;
    const MEMORY_RANGE v = mUncachedRanges[next];
    if (Range->End > v.End) {
      mPendingRemainder = MEMORY_RANGE{v.End, Range->End};
      Range->End = v.Base;
      return true;
    }
    if (Range->End > v.Base) Range->End = v.Base;
    return false;
  }
  // The range starts before u.
  if (Range->End <= u.Base) return false;
  if (Range->End > u.End) {
    mPendingRemainder = MEMORY_RANGE{u.End, Range->End};
    Range->End = u.Base;
    return true;
  }
  Range->End = u.Base;
  return false;
}

void MergeWriteBackOutsideUncached(MEMORY_RANGE Range) {
  bool more = true;
  while (more) {
    more = NextPieceOutsideUncached(&Range);
    if (!IsTerminator(Range)) MergeRange(WriteBackList(), Range);
  }
}
