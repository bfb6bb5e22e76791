// The range lists under the variable-range layout: merging, cutting, the
// iterator over a range's pieces outside the uncached list, and the
// uncached list's worst case with the bound checked where entries go in.
#include <gtest/gtest.h>

#include <vector>

#include "mtrr/mtrr_image.h"
#include "mtrr/mtrr_range_lists.h"
#include "mtrr/variable_mtrr_engine.h"
#include "platform/efi/status.h"
#include "sim/memory/image_reload.h"
#include "tests/mtrr/variable_engine_oracle.h"

namespace mtrr_test {
namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

void Fill(MEMORY_RANGE* list, uint32_t slots, const Ranges& ranges) {
  for (uint32_t i = 0; i < slots; ++i) list[i] = MEMORY_RANGE{};
  for (size_t i = 0; i < ranges.size(); ++i) list[i] = MEMORY_RANGE{ranges[i].first, ranges[i].second};
}

// The entries before the terminator; also checks that every slot after it
// is zero and that the list is sorted, disjoint and non-touching.
Ranges Entries(const MEMORY_RANGE* list, uint32_t slots) {
  Ranges out;
  uint32_t i = 0;
  for (; i < slots && !IsTerminator(list[i]); ++i) {
    if (!out.empty()) {
      EXPECT_LT(out.back().second, list[i].Base) << "entry " << i;
    }
    EXPECT_LT(list[i].Base, list[i].End) << "entry " << i;
    out.emplace_back(list[i].Base, list[i].End);
  }
  for (; i < slots; ++i) {
    EXPECT_TRUE(IsTerminator(list[i])) << "slot " << i << " after the terminator";
  }
  return out;
}

class RangeLists : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::RestoreDriverData();
    ClearRangeLists();
  }
};

struct ListCase {
  const char* name;
  Ranges list;
  uint64_t base, end;
  Ranges merged;  // after MergeRange
  Ranges cut;     // after CutRange
};
void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.name;
}

class RangeListEdits : public RangeLists, public ::testing::WithParamInterface<ListCase> {};

TEST_P(RangeListEdits, MergeAndCut) {
  const ListCase& c = GetParam();
  Fill(mWriteBackRanges, kWriteBackRangeSlots, c.list);
  MergeRange(WriteBackList(), MEMORY_RANGE{c.base, c.end});
  EXPECT_EQ(Entries(mWriteBackRanges, kWriteBackRangeSlots), c.merged);
  Fill(mUncachedRanges, kUncachedRangeSlots, c.list);
  CutRange(UncachedList(), MEMORY_RANGE{c.base, c.end});
  EXPECT_EQ(Entries(mUncachedRanges, kUncachedRangeSlots), c.cut);
  EXPECT_EQ(mRangeListOverflow, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, RangeListEdits,
    ::testing::Values(
        ListCase{"into_empty", {}, 10, 20, {{10, 20}}, {}},
        ListCase{"before_all", {{30, 40}}, 10, 20, {{10, 20}, {30, 40}}, {{30, 40}}},
        ListCase{"after_all", {{10, 20}}, 30, 40, {{10, 20}, {30, 40}}, {{10, 20}}},
        ListCase{
            "between", {{10, 20}, {50, 60}}, 30, 40, {{10, 20}, {30, 40}, {50, 60}}, {{10, 20}, {50, 60}}},
        ListCase{"touching_joins_both_sides", {{10, 20}, {30, 40}}, 20, 30, {{10, 40}}, {{10, 20}, {30, 40}}},
        ListCase{"overlaps_two", {{10, 20}, {30, 40}}, 15, 35, {{10, 40}}, {{10, 15}, {35, 40}}},
        ListCase{"covers_entries", {{10, 20}, {30, 40}, {50, 60}}, 5, 45, {{5, 45}, {50, 60}}, {{50, 60}}},
        ListCase{"inside_one_entry", {{10, 40}}, 20, 30, {{10, 40}}, {{10, 20}, {30, 40}}},
        ListCase{"same_as_entry", {{10, 40}}, 10, 40, {{10, 40}}, {}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

struct PieceCase {
  const char* name;
  Ranges uncached;
  uint64_t base, end;
  Ranges pieces;  // what the loop merges into the write-back list
};
void PrintTo(const PieceCase& c, std::ostream* os) {
  *os << c.name;
}

class PiecesOutsideUncached : public RangeLists, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(PiecesOutsideUncached, Pieces) {
  const PieceCase& c = GetParam();
  Fill(mUncachedRanges, kUncachedRangeSlots, c.uncached);
  MergeWriteBackOutsideUncached(MEMORY_RANGE{c.base, c.end});
  EXPECT_EQ(Entries(mWriteBackRanges, kWriteBackRangeSlots), c.pieces);
  EXPECT_TRUE(IsTerminator(mPendingRemainder)) << "a remainder left after the loop";
}

INSTANTIATE_TEST_SUITE_P(
    Iterator, PiecesOutsideUncached,
    ::testing::Values(
        PieceCase{"no_uncached", {}, 10, 20, {{10, 20}}},
        PieceCase{"before_every_entry", {{30, 40}}, 10, 20, {{10, 20}}},
        PieceCase{"after_every_entry", {{10, 20}}, 30, 40, {{30, 40}}},
        PieceCase{"wholly_inside", {{10, 40}}, 20, 30, {}},
        PieceCase{"ends_inside", {{20, 40}}, 10, 30, {{10, 20}}},
        PieceCase{"starts_inside", {{10, 30}}, 20, 40, {{30, 40}}},
        PieceCase{"starts_inside_ends_inside_next", {{10, 20}, {30, 40}}, 15, 35, {{20, 30}}},
        PieceCase{"starts_inside_past_next",
                  {{10, 20}, {30, 40}, {60, 70}},
                  15,
                  100,
                  {{20, 30}, {40, 60}, {70, 100}}},
        PieceCase{
            "across_three", {{10, 20}, {30, 40}, {50, 60}}, 0, 100, {{0, 10}, {20, 30}, {40, 50}, {60, 100}}},
        PieceCase{"ends_before_next", {{10, 20}, {50, 60}}, 15, 40, {{20, 40}}}),
    [](const ::testing::TestParamInfo<PieceCase>& info) { return std::string(info.param.name); });

// Eight disjoint uncached pairs and a disjoint uncached request: nine
// entries and the terminator fit. Inside the default write-back window
// each needs a pair of its own, so the layout runs out of pairs, but it
// never works from a list without its terminator.
TEST_F(RangeLists, NineDisjointUncachedRangesFit) {
  Layout pairs;
  for (uint64_t i = 0; i < 8; ++i) pairs.push_back({(8 + 2 * i) * kGb, (9 + 2 * i) * kGb, kUc});
  const Facts window{48, 64 * kGb};
  LoadImage(pairs, window);
  BuildRangeLists(40 * kGb, 41 * kGb, kUc);
  EXPECT_EQ(Entries(mUncachedRanges, kUncachedRangeSlots).size(), 9u);
  EXPECT_EQ(mRangeListOverflow, 0);
  EXPECT_EQ(EmitVariableMtrrs(), EFI_OUT_OF_RESOURCES);

  // Outside the window the same ranges need no pair at all.
  LoadImage(pairs, Facts{});
  EXPECT_EQ(LayOutVariableMtrrs(40 * kGb, 41 * kGb, kUc), EFI_SUCCESS);
  EXPECT_TRUE(ImagePairs().empty());
}

// A write-back request inside one of eight uncached pairs splits it: nine
// entries again.
TEST_F(RangeLists, WriteBackRequestSplittingOneOfEight) {
  Layout pairs;
  for (uint64_t i = 0; i < 8; ++i) pairs.push_back({(8 + 2 * i) * kGb, (9 + 2 * i) * kGb, kUc});
  LoadImage(pairs, Facts{48, 64 * kGb});
  BuildRangeLists(8 * kGb + 0x1000, 8 * kGb + 0x2000, kWb);
  const Ranges uncached = Entries(mUncachedRanges, kUncachedRangeSlots);
  ASSERT_EQ(uncached.size(), 9u);
  EXPECT_EQ(uncached[0], std::make_pair(8 * kGb, 8 * kGb + 0x1000));
  EXPECT_EQ(uncached[1], std::make_pair(8 * kGb + 0x2000, 9 * kGb));
  EXPECT_EQ(mRangeListOverflow, 0);
}

// The bound where entries go in: a full list refuses the insertion, keeps
// its terminator and makes the layout fail instead of reading past it.
TEST_F(RangeLists, FullListRefusesInsertion) {
  Ranges full;
  for (uint64_t i = 0; i + 1 < kUncachedRangeSlots; ++i) full.emplace_back(100 * i + 10, 100 * i + 20);
  Fill(mUncachedRanges, kUncachedRangeSlots, full);
  EXPECT_FALSE(InsertRangeAt(UncachedList(), 0, 1, 2));
  EXPECT_EQ(Entries(mUncachedRanges, kUncachedRangeSlots), full);
  EXPECT_EQ(mRangeListOverflow, 1);
  MergeRange(UncachedList(), MEMORY_RANGE{5000, 5001});
  EXPECT_EQ(Entries(mUncachedRanges, kUncachedRangeSlots), full);
  CutRange(UncachedList(), MEMORY_RANGE{12, 14});  // would split the first entry
  EXPECT_EQ(Entries(mUncachedRanges, kUncachedRangeSlots), full);
  EXPECT_EQ(EmitVariableMtrrs(), EFI_OUT_OF_RESOURCES);
}

}  // namespace
}  // namespace mtrr_test
