// The address limit and the default write-back window, from the facts
// ReadMtrrState recorded in the image.
#include "mtrr/mtrr_layout_bounds.h"

#include "mtrr/mtrr_image.h"

uint64_t PhysicalAddressLimit() {
  return uint64_t{1} << mPhysicalAddressBits;
}

MEMORY_RANGE WriteBackWindow() {
  if (mTom2WriteBack == 0 || mTopOfMemory2 <= mtrr::kFourGb) return MEMORY_RANGE{};
  return MEMORY_RANGE{mtrr::kFourGb, mTopOfMemory2};
}

bool HoleMayBeUncached(uint64_t Base, uint64_t End) {
  const MEMORY_RANGE window = WriteBackWindow();
  const uint64_t from = Base > window.Base ? Base : window.Base;
  const uint64_t to = End < window.End ? End : window.End;
  if (from >= to) return true;  // the hole does not reach into the window
  // The uncached entries are disjoint and do not touch, so a contiguous
  // piece inside their union lies inside one of them.
  for (uint32_t i = 0; i < kUncachedRangeSlots && !IsTerminator(mUncachedRanges[i]); ++i) {
    if (mUncachedRanges[i].Base <= from && to <= mUncachedRanges[i].End) return true;
  }
  return false;
}

MEMORY_RANGE ClipToAddressLimit(MEMORY_RANGE Range) {
  const uint64_t limit = PhysicalAddressLimit();
  if (Range.Base >= limit) return MEMORY_RANGE{};
  if (Range.End > limit) Range.End = limit;
  return Range;
}
