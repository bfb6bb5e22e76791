// Naturally aligned power-of-two blocks: the arithmetic the variable-range
// layout decides with (block sizes, block counts of a straight cover, and
// the enclosing block that one pair can lay over a range).
#pragma once

#include "platform/base/types.h"

// Index 0-63 of the highest set bit of Value; -1 for 0.
int32_t HighestSetBit(uint64_t Value);

// The largest naturally aligned power-of-two block that starts at Base and
// is not longer than Length. For Base 0 that is the largest power of two
// not above Length; otherwise it is also limited by Base's alignment (and
// for a zero Length it is that alignment alone).
uint64_t LargestAlignedBlock(uint64_t Base, uint64_t Length);

// The number of blocks of the straight cover of [Base, Base + Length):
// blocks taken from the low end, each as large as LargestAlignedBlock lets
// it be. 0 for an empty range.
uint32_t StraightBlockCount(uint64_t Base, uint64_t Length);

// Compares the straight cover of [Base, Base + Length) with one enclosing
// block [Base, Base + U) (the smallest aligned block at Base longer than the
// range) plus the straight cover of its hole [Base + Length, Base + U).
// Returns true when TryEnclosing is set, such a block exists and the
// enclosing layout takes fewer pairs (a tie keeps the straight layout).
// StraightCount and EnclosingCount (either may be null) receive the two
// counts; EnclosingCount is 0 when no enclosing layout was counted.
bool CountMtrrs(uint64_t Base, uint64_t Length, bool TryEnclosing, uint32_t* StraightCount,
                uint32_t* EnclosingCount);

// The write-back pairs an enclosing layout of [Base, Base + Length)
// actually emits: Head pairs of their own below BlockStart (only for a span
// [0, Length) with Length between 2 GB and 4 GB, which is never laid under
// one [0, 4 GB) block but gets [0, 2 GB), maybe [2 GB, 3 GB), and an
// enclosing block for the rest), then the block [BlockStart, BlockEnd),
// whose part above Base + Length is the hole to punch uncached.
struct ENCLOSING_LAYOUT {
  uint64_t HeadBlocks[2];  // sizes of the head pairs, from address 0 upward
  uint32_t HeadCount;
  uint64_t BlockStart;
  uint64_t BlockEnd;
};
ENCLOSING_LAYOUT PlanEnclosingLayout(uint64_t Base, uint64_t Length);
