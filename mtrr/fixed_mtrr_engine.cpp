// Edits of the fixed-range rows: the rows are found by walking the table
// (each row's Base and Granule), never by per-row code.
#include "mtrr/fixed_mtrr_engine.h"

#include "mtrr/mtrr_image.h"

namespace {

// The sentinel row: its Base is the end of the fixed ranges.
constexpr uint32_t kSentinelRow = mtrr::kFixedMtrrRowCount;

// The bits of a row's Value that bytes [First, Limit) occupy.
uint64_t ByteSpanMask(uint64_t First, uint64_t Limit) {
  uint64_t mask = 0;
  for (uint64_t k = First; k < Limit; ++k) mask |= uint64_t{mtrr::kFixedByteMask} << (k * mtrr::kBitsPerByte);
  return mask;
}

// Type in every byte of a row.
uint64_t TypeInEveryByte(uint32_t Type) {
  uint64_t value = 0;
  for (uint32_t k = 0; k < mtrr::kFixedBytesPerRow; ++k) {
    value |= uint64_t{Type & mtrr::kFixedByteMask} << (k * mtrr::kBitsPerByte);
  }
  return value;
}

}  // namespace

EFI_STATUS SetFixedMtrrRange(uint64_t Base, uint64_t End, uint32_t Type) {
  if (End > mtrr::kFixedRangeEnd) End = mtrr::kFixedRangeEnd;
  // An empty or inverted range (never asked by the request path) is refused
  // like a misaligned one rather than edited.
  if (End <= Base) return EFI_ACCESS_DENIED;

  // The start row S holds Base: the row before the first whose Base is
  // above it.
  uint32_t r = 1;
  while (r <= kSentinelRow && mFixedMtrrTable[r].Base <= Base) ++r;
  if (r > kSentinelRow) return EFI_ACCESS_DENIED;
  const uint32_t startRow = r - 1;
  if (Base % mFixedMtrrTable[startRow].Granule != 0) return EFI_ACCESS_DENIED;

  // The end row E holds the range's last byte: the row before the first
  // whose Base is at or above End (the sentinel at the latest).
  while (mFixedMtrrTable[r].Base < End) ++r;
  const uint32_t endRow = r - 1;
  if (End % mFixedMtrrTable[endRow].Granule != 0) return EFI_ACCESS_DENIED;

  const uint64_t typeBytes = TypeInEveryByte(Type);
  for (uint32_t t = startRow; t <= endRow; ++t) {
    FIXED_MTRR_ROW& row = mFixedMtrrTable[t];
    const uint64_t first = t == startRow ? (Base - row.Base) / row.Granule : 0;
    const uint64_t limit = t == endRow ? (End - row.Base) / row.Granule : mtrr::kFixedBytesPerRow;
    const uint64_t mask = ByteSpanMask(first, limit);
    const uint64_t edited = (row.Value & ~mask) | (typeBytes & mask);
    if (edited != row.Value) {
      row.Value = edited;
      row.Dirty = 1;
      mMtrrsChanged = 1;
    }
  }
  return EFI_SUCCESS;
}
