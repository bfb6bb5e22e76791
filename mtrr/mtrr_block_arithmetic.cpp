// Block sizes and counts for the variable-range layout, computed with
// shifts and the bit-index routine only.
#include "mtrr/mtrr_block_arithmetic.h"

#include "mtrr/mtrr_registers.h"

namespace {

constexpr uint32_t kBitsPerWord = 64;
constexpr uint64_t kTwoGb = 0x80000000ULL;
constexpr uint64_t kThreeGb = 0xC0000000ULL;
constexpr uint64_t kOneGb = 0x40000000ULL;

// The largest power of two not above Value; 0 for 0.
uint64_t PowerOfTwoFloor(uint64_t Value) {
  const int32_t bit = HighestSetBit(Value);
  return bit < 0 ? 0 : uint64_t{1} << bit;
}

}  // namespace

int32_t HighestSetBit(uint64_t Value) {
  if (Value == 0) return -1;
  return static_cast<int32_t>(kBitsPerWord - 1) - __builtin_clzll(Value);
}

uint64_t LargestAlignedBlock(uint64_t Base, uint64_t Length) {
  const uint64_t floor = PowerOfTwoFloor(Length);
  if (Base == 0) return floor;
  const uint64_t alignment = Base & (~Base + 1);  // lowest set bit of Base
  return (floor != 0 && floor < alignment) ? floor : alignment;
}

uint32_t StraightBlockCount(uint64_t Base, uint64_t Length) {
  uint32_t count = 0;
  while (Length != 0) {
    const uint64_t block = LargestAlignedBlock(Base, Length);
    Base += block;
    Length -= block;
    ++count;
  }
  return count;
}

bool CountMtrrs(uint64_t Base, uint64_t Length, bool TryEnclosing, uint32_t* StraightCount,
                uint32_t* EnclosingCount) {
  if (StraightCount != nullptr) *StraightCount = 0;
  if (EnclosingCount != nullptr) *EnclosingCount = 0;
  const uint32_t straight = StraightBlockCount(Base, Length);
  if (StraightCount != nullptr) *StraightCount = straight;
  if (!TryEnclosing) return false;
  const uint64_t block = LargestAlignedBlock(Base, 2 * Length);
  if (block <= Length) return false;
  const uint32_t enclosing = 1 + StraightBlockCount(Base + Length, block - Length);
  if (EnclosingCount != nullptr) *EnclosingCount = enclosing;
  return straight > enclosing;
}

ENCLOSING_LAYOUT PlanEnclosingLayout(uint64_t Base, uint64_t Length) {
  ENCLOSING_LAYOUT layout{};
  uint64_t block = PowerOfTwoFloor(2 * Length);
  layout.BlockStart = Base;
  // A span [0, Length) with Length between 2 GB and 4 GB: [0, 2 GB) first,
  // then [2 GB, 3 GB) when more than 1 GB is left, and an enclosing block
  // over what remains. The cost comparison does not know this split and
  // counts one block and the hole, so the layout can take one pair more
  // than it counted.
  if (block == mtrr::kFourGb && Base == 0) {
    layout.HeadBlocks[layout.HeadCount++] = kTwoGb;
    layout.BlockStart = kTwoGb;
    if (Length - kTwoGb > kOneGb) {
      layout.HeadBlocks[layout.HeadCount++] = kOneGb;
      layout.BlockStart = kThreeGb;
    }
    block = PowerOfTwoFloor(2 * (Length - layout.BlockStart));
  }
  layout.BlockEnd = layout.BlockStart + block;
  return layout;
}
