// The variable-range layout: the range lists from the loaded pairs and the
// request, then the greedy choice, from the lowest address, between laying
// each write-back range alone or under one block with its neighbour.
#include "mtrr/variable_mtrr_engine.h"

#include "mtrr/mtrr_block_arithmetic.h"
#include "mtrr/mtrr_image.h"
#include "mtrr/mtrr_layout_bounds.h"
#include "mtrr/mtrr_pair_emission.h"
#include "mtrr/mtrr_range_lists.h"

namespace {

const MEMORY_RANGE kNoRange{};

const MEMORY_RANGE& WriteBackEntry(uint32_t Index) {
  return Index < kWriteBackRangeSlots ? mWriteBackRanges[Index] : kNoRange;
}

// The address a layout that starts at write-back entry Index may not pass:
// the base of the entry (or the address limit when it is the terminator).
uint64_t LimitBefore(uint32_t Index) {
  const MEMORY_RANGE& next = WriteBackEntry(Index);
  return IsTerminator(next) ? PhysicalAddressLimit() : next.Base;
}

// Whether A and B, with Limit the base of the range after B, take no more
// pairs under one block with the gap punched uncached than apart. A gap
// that reaches into the default write-back window outside an uncached
// range cannot be punched, so the two are then laid apart.
bool JoinTakesNoMorePairs(const MEMORY_RANGE& A, const MEMORY_RANGE& B, uint64_t Limit) {
  if (!HoleMayBeUncached(A.End, B.Base)) return false;
  const uint32_t separate =
      WriteBackRangeCost(A.Base, A.End - A.Base, B.Base) + WriteBackRangeCost(B.Base, B.End - B.Base, Limit);
  const uint32_t joined =
      WriteBackRangeCost(A.Base, B.End - A.Base, Limit) + StraightBlockCount(A.End, B.Base - A.End);
  return separate >= joined;  // a tie joins
}

// Inside the default write-back window no gap is uncached: every uncached
// range there needs pairs, except where a punched hole already covers it.
EFI_STATUS CoverUncachedInWindow(uint8_t* Count) {
  const MEMORY_RANGE window = WriteBackWindow();
  for (uint32_t i = 0; i < kUncachedRangeSlots && !IsTerminator(mUncachedRanges[i]); ++i) {
    const uint64_t from = mUncachedRanges[i].Base > window.Base ? mUncachedRanges[i].Base : window.Base;
    const uint64_t to = mUncachedRanges[i].End < window.End ? mUncachedRanges[i].End : window.End;
    if (from >= to) continue;
    const EFI_STATUS status = AddUncoveredUncached(Count, from, to);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

}  // namespace

void BuildRangeLists(uint64_t Start, uint64_t End, uint8_t Type) {
  ClearRangeLists();
  uint8_t index = 0;
  MEMORY_RANGE range{};
  for (; FindVariableMtrr(mtrr::kTypeUncached, &index, &range); ++index) {
    range = ClipToAddressLimit(range);
    if (range.Base < range.End) MergeRange(UncachedList(), range);
  }
  const MEMORY_RANGE request = ClipToAddressLimit(MEMORY_RANGE{Start, End});
  if (request.Base < request.End) {
    if (Type == mtrr::kTypeWriteBack) {
      CutRange(UncachedList(), request);
      MergeWriteBackOutsideUncached(request);
    } else {
      MergeRange(UncachedList(), request);
    }
  }
  for (index = 0; FindVariableMtrr(mtrr::kTypeWriteBack, &index, &range); ++index) {
    range = ClipToAddressLimit(range);
    if (range.Base < range.End) MergeWriteBackOutsideUncached(range);
  }
}

EFI_STATUS EmitVariableMtrrs() {
  if (mRangeListOverflow != 0) return EFI_OUT_OF_RESOURCES;
  uint8_t count = 0;
  uint32_t i = 0;
  while (!IsTerminator(WriteBackEntry(i))) {
    const MEMORY_RANGE a = WriteBackEntry(i);
    const MEMORY_RANGE b = WriteBackEntry(i + 1);
    EFI_STATUS status = EFI_SUCCESS;
    if (!IsTerminator(b) && JoinTakesNoMorePairs(a, b, LimitBefore(i + 2))) {
      status = EmitWriteBackRange(a.Base, b.End - a.Base, LimitBefore(i + 2), &count);
      if (!EFI_ERROR(status)) status = AddStraightMtrrs(&count, a.End, b.Base, mtrr::kTypeUncached);
      i += 2;
    } else {
      status = EmitWriteBackRange(a.Base, a.End - a.Base, LimitBefore(i + 1), &count);
      i += 1;
    }
    if (EFI_ERROR(status)) return status;
  }
  const EFI_STATUS status = CoverUncachedInWindow(&count);
  if (EFI_ERROR(status)) return status;
  for (uint32_t d = count; d < mtrr::kVariableMtrrPairCount; ++d) {
    if (mVariableMtrrs[d].Valid != 0) {
      mVariableMtrrs[d].Valid = 0;
      mMtrrsChanged = 1;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS LayOutVariableMtrrs(uint64_t Start, uint64_t End, uint8_t Type) {
  BuildRangeLists(Start, End, Type);
  return EmitVariableMtrrs();
}
