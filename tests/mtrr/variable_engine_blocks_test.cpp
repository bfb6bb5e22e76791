// Block arithmetic of the variable-range layout: the largest aligned block
// at an address, the two counts the cost comparison weighs, and the pairs
// the enclosing layout emits (the low-memory split among them).
#include <gtest/gtest.h>

#include "mtrr/mtrr_block_arithmetic.h"
#include "tests/mtrr/variable_engine_oracle.h"

namespace mtrr_test {
namespace {

constexpr uint64_t G = kGb;
constexpr uint64_t M = kMb;

TEST(BlockArithmetic, HighestSetBit) {
  EXPECT_EQ(HighestSetBit(0), -1);
  EXPECT_EQ(HighestSetBit(1), 0);
  EXPECT_EQ(HighestSetBit(0x1000), 12);
  EXPECT_EQ(HighestSetBit(0x1FFF), 12);
  EXPECT_EQ(HighestSetBit(~uint64_t{0}), 63);
}

TEST(BlockArithmetic, LargestAlignedBlock) {
  struct Case {
    uint64_t base, length, block;
  } cases[] = {
      {0, 3 * G, 2 * G},            // base 0: the power of two below the length
      {0, 0, 0},                    //
      {0x101000, 0xFF000, 0x1000},  // the base's alignment limits it
      {2 * G, 3 * G, 2 * G},        // both allow 2 GB
      {2 * G, G, G},                // the length limits it
      {3 * G, 0, G},                // a zero length gives the alignment
  };
  for (const Case& c : cases)
    EXPECT_EQ(LargestAlignedBlock(c.base, c.length), c.block) << c.base << " " << c.length;
}

TEST(BlockArithmetic, CountMtrrs) {
  struct Case {
    uint64_t base, length;
    bool tryEnclosing;
    bool enclosing;
    uint32_t straight, enclosingCount;
  } cases[] = {
      {0, 3 * G, true, false, 2, 2},                // a tie keeps the straight layout
      {0, 0xBFF00000, true, true, 11, 3},           // [0, 4 GB) over it, its hole [0xBFF00000, 4 GB) in two
      {0, 0xBFF00000, false, false, 11, 0},         // not asked
      {0x40000000, 0x3FF00000, true, true, 10, 2},  //
      {2 * G + 0x1000, G, true, false, 19, 0},      // no aligned block at that base is longer
      {0x101000, 0xFF000, true, false, 8, 0},       //
      {0, 0xE0000000, true, true, 3, 2},            // counted as 2, emitted as 4 (below)
  };
  for (const Case& c : cases) {
    uint32_t straight = 99, enclosing = 99;
    EXPECT_EQ(CountMtrrs(c.base, c.length, c.tryEnclosing, &straight, &enclosing), c.enclosing) << c.length;
    EXPECT_EQ(straight, c.straight) << c.length;
    EXPECT_EQ(enclosing, c.enclosingCount) << c.length;
  }
  EXPECT_FALSE(CountMtrrs(0, 3 * G, true, nullptr, nullptr));
}

TEST(BlockArithmetic, EnclosingLayout) {
  struct Case {
    uint64_t base, length;
    uint32_t heads;
    uint64_t blockStart, blockEnd;
  } cases[] = {
      {0x40000000, 0x3FF00000, 0, 0x40000000, 2 * G},
      {0, 0xBFF00000, 1, 2 * G, 3 * G},  // [0, 2 GB), then [2 GB, 3 GB) enclosing the rest
      {0, 0xE0000000, 2, 3 * G, 4 * G},  // [0, 2 GB), [2 GB, 3 GB), then [3 GB, 4 GB)
      {0, 0xC8000000, 2, 3 * G, 3 * G + 256 * M},
      {0, 23 * G, 0, 0, 32 * G},
  };
  for (const Case& c : cases) {
    const ENCLOSING_LAYOUT layout = PlanEnclosingLayout(c.base, c.length);
    EXPECT_EQ(layout.HeadCount, c.heads) << c.length;
    EXPECT_EQ(layout.BlockStart, c.blockStart) << c.length;
    EXPECT_EQ(layout.BlockEnd, c.blockEnd) << c.length;
    uint64_t at = 0;
    for (uint32_t i = 0; i < layout.HeadCount; ++i) at += layout.HeadBlocks[i];
    if (layout.HeadCount != 0) {
      EXPECT_EQ(at, layout.BlockStart) << "head pairs end where the block starts";
    }
  }
}

}  // namespace
}  // namespace mtrr_test
