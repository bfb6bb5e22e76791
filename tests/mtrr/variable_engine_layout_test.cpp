// The variable-range engine's layouts, one row per distinct decision:
// starting pairs and a request in, pairs and status out. Every successful
// layout is also decoded as the processor would and checked against the
// map the request intends, and every pair checked for its shape.
#include <gtest/gtest.h>

#include "mtrr/mtrr_image.h"
#include "mtrr/variable_mtrr_engine.h"
#include "platform/efi/status.h"
#include "sim/memory/image_reload.h"
#include "tests/mtrr/variable_engine_oracle.h"

namespace mtrr_test {
namespace {

// Rows are filled by position, and start and end share a type, so swapping those two members would
// still compile and quietly reverse the requests.
struct LayoutCase {
  // Becomes the test's name through the generator at the end of the table, so it must be unique in
  // the suite and hold only letters, digits and underscores.
  const char* name;
  // Address width in bits, then the end of the default write-back window, with zero for no window.
  Facts facts;
  // Loaded into the descriptors from slot 0 upwards. Overlaps are allowed and uncached wins, so
  // write-back [0, 4 GB) with uncached [2 GB, 3 GB) means write-back memory with a 1 GB hole.
  Layout before;
  // The request is half-open, in bytes, and replaces whatever type the starting pairs gave there.
  // Write-back over [2 GB, 0x90000000) of an uncached pair [2 GB, 3 GB) leaves [0x90000000, 3 GB),
  // which takes two pairs: the base is aligned to 256 MB only, so one block runs to 0xA0000000 and
  // a 512 MB block follows.
  uint64_t start;
  // May lie past the address width: with 36 bits, a request for [60 GB, 68 GB) is expected to give
  // one pair ending at 64 GB.
  uint64_t end;
  // An uncached request need not add a pair. With [0, 2 GB) and [4 GB, 8 GB) write-back and
  // [0xA0000000, 0xB0000000) requested uncached, two separate pairs tie with one block [0, 8 GB)
  // plus its hole. The tie goes to joining, and the hole [2 GB, 4 GB) already covers the request.
  uint8_t type;
  // Failure rows expect EFI_OUT_OF_RESOURCES. Cutting uncached [0, 2 MB) from write-back [0, 2 GB)
  // is one: the remainder starts at 2 MB, so its aligned blocks double from 2 MB up to 1 GB, ten
  // pairs against eight descriptors.
  EFI_STATUS status;
  Layout after;  // in emission order; not compared when the status is a failure
};

// Sits in the namespace of LayoutCase so that GoogleTest finds it by argument-dependent lookup and
// prints the row's name instead of the struct's bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

class VariableLayoutTable : public ::testing::TestWithParam<LayoutCase> {
 protected:
  // Runs before each row, since the engine works on globals that outlive a test. LoadImage later
  // sets the descriptors, the address facts and the changed flag, but touches neither the range
  // lists nor their overflow flag.
  void SetUp() override { sim::RestoreDriverData(); }
};

// Comparing pairs alone would accept a row whose expected pairs were mistaken. The shape and map
// checks judge the result from the row's inputs, without using c.after.
TEST_P(VariableLayoutTable, PairsAndStatus) {
  const LayoutCase& c = GetParam();
  LoadImage(c.before, c.facts);
  const EFI_STATUS status = LayOutVariableMtrrs(c.start, c.end, c.type);
  ASSERT_EQ(status, c.status) << Describe(ImagePairs());
  // Rows that expect a failure end here, so nothing is asserted about the descriptors after a
  // failed layout.
  if (EFI_ERROR(status)) return;
  const Layout after = ImagePairs();
  // Non-fatal, so a different choice of pairs still reaches the checks below, which tell a merely
  // different layout from one that gives wrong memory types.
  EXPECT_EQ(after, c.after) << "got " << Describe(after) << "\nwanted " << Describe(c.after);
  EXPECT_EQ(CheckPairShapes(after, c.facts), "");
  // Takes c.before because the image now holds the engine's output. For the request [0,
  // 0xBFF00000), the probe at 2 GB finds write-back, while the probe at 0xBFF00000 matches both [2
  // GB, 3 GB) and the uncached hole, which decodes as uncached, as intended.
  EXPECT_EQ(CheckIntendedMap(c.before, c.start, c.end, c.type, after, c.facts), "");
}

constexpr uint64_t G = kGb;
constexpr uint64_t M = kMb;
constexpr uint64_t K = kKb;
// Unpaired memory decodes as uncached here, so an uncached range needs a pair only where a
// write-back block covers it.
const Facts kPlain{};                // 48 bits, no window
// Unpaired memory in the window must stay write-back. For a request of [4 GB, 7.5 GB), one block
// to 8 GB with its tail punched would turn [7.5 GB, 8 GB) uncached, so three straight pairs are
// expected instead of two.
const Facts kWindow16G{48, 16 * G};  // [4 GB, 16 GB) write-back by default
const Facts kNarrow{36, 0};          // 64 GB of address space

// Two rows hold enclosing blocks to the next range. Write-back [0, 23 GB) would be cheaper as [0,
// 32 GB) with a hole than as 16 + 4 + 2 + 1 GB, but that block would run into the range at 24 GB,
// so the four straight pairs are expected. The descriptor limit is probed from 0x101000: blocks
// doubling from 4 KB reach 0x200000 with the eighth, and going on to 0x300000 needs a ninth.
INSTANTIATE_TEST_SUITE_P(
    Layouts, VariableLayoutTable,
    ::testing::Values(
        // Single ranges from nothing.
        LayoutCase{"one_block", kPlain, {}, 0, 2 * G, kWb, EFI_SUCCESS, {{0, 2 * G, kWb}}},
        LayoutCase{"tie_keeps_straight",
                   kPlain,
                   {},
                   0,
                   3 * G,
                   kWb,
                   EFI_SUCCESS,
                   {{0, 2 * G, kWb}, {2 * G, 3 * G, kWb}}},
        LayoutCase{"low_memory_enclosing_below_3g",
                   kPlain,
                   {},
                   0,
                   0xBFF00000,
                   kWb,
                   EFI_SUCCESS,
                   {{0, 2 * G, kWb}, {2 * G, 3 * G, kWb}, {0xBFF00000, 3 * G, kUc}}},
        // The cost model counts one block and its hole (2) against the
        // straight three, then the low-memory split takes four.
        LayoutCase{"low_memory_four_descriptors",
                   kPlain,
                   {},
                   0,
                   0xE0000000,
                   kWb,
                   EFI_SUCCESS,
                   {{0, 2 * G, kWb}, {2 * G, 3 * G, kWb}, {3 * G, 4 * G, kWb}, {0xE0000000, 4 * G, kUc}}},
        LayoutCase{"low_memory_four_descriptors_below_4g",
                   kPlain,
                   {},
                   0,
                   0xFFF00000,
                   kWb,
                   EFI_SUCCESS,
                   {{0, 2 * G, kWb}, {2 * G, 3 * G, kWb}, {3 * G, 4 * G, kWb}, {0xFFF00000, 4 * G, kUc}}},
        LayoutCase{"enclosing_block_with_hole",
                   kPlain,
                   {},
                   0x40000000,
                   0x7FF00000,
                   kWb,
                   EFI_SUCCESS,
                   {{0x40000000, 2 * G, kWb}, {0x7FF00000, 2 * G, kUc}}},
        LayoutCase{"eight_growing_blocks",
                   kPlain,
                   {},
                   0x101000,
                   0x200000,
                   kWb,
                   EFI_SUCCESS,
                   {{0x101000, 0x102000, kWb},
                    {0x102000, 0x104000, kWb},
                    {0x104000, 0x108000, kWb},
                    {0x108000, 0x110000, kWb},
                    {0x110000, 0x120000, kWb},
                    {0x120000, 0x140000, kWb},
                    {0x140000, 0x180000, kWb},
                    {0x180000, 0x200000, kWb}}},
        LayoutCase{
            "ninth_block_out_of_resources", kPlain, {}, 0x101000, 0x300000, kWb, EFI_OUT_OF_RESOURCES, {}},
        // Neighbouring ranges: apart, or joined with the gap punched.
        LayoutCase{"apart_is_cheaper",
                   kPlain,
                   {{0, 2 * G, kWb}},
                   4 * G,
                   5 * G,
                   kWb,
                   EFI_SUCCESS,
                   {{0, 2 * G, kWb}, {4 * G, 5 * G, kWb}}},
        LayoutCase{"tie_joins",
                   kPlain,
                   {{0, 2 * G, kWb}, {4 * G, 8 * G, kWb}},
                   0xA0000000,
                   0xB0000000,
                   kUc,
                   EFI_SUCCESS,
                   {{0, 8 * G, kWb}, {2 * G, 4 * G, kUc}}},
        LayoutCase{"uncached_request_splits_low_memory_out_of_resources",
                   kPlain,
                   {{0, 2 * G, kWb}},
                   0,
                   0x200000,
                   kUc,
                   EFI_OUT_OF_RESOURCES,
                   {}},
        // A write-back request takes its range out of the uncached list.
        LayoutCase{"write_back_over_uncached_pair_inside_block",
                   kPlain,
                   {{2 * G, 3 * G, kUc}},
                   0,
                   4 * G,
                   kWb,
                   EFI_SUCCESS,
                   {{0, 4 * G, kWb}}},
        LayoutCase{"write_back_over_whole_uncached_pair",
                   kPlain,
                   {{2 * G, 3 * G, kUc}},
                   2 * G,
                   3 * G,
                   kWb,
                   EFI_SUCCESS,
                   {{2 * G, 3 * G, kWb}}},
        LayoutCase{"write_back_over_part_of_uncached_pair",
                   kPlain,
                   {{0, 4 * G, kWb}, {2 * G, 3 * G, kUc}},
                   2 * G,
                   0x90000000,
                   kWb,
                   EFI_SUCCESS,
                   {{0, 4 * G, kWb}, {0x90000000, 0xA0000000, kUc}, {0xA0000000, 3 * G, kUc}}},
        LayoutCase{"write_back_inside_uncached_pair_splits_it",
                   kPlain,
                   {{0, 4 * G, kWb}, {2 * G, 3 * G, kUc}},
                   0x90000000,
                   0xA0000000,
                   kWb,
                   EFI_SUCCESS,
                   {{0, 2 * G, kWb}, {0x90000000, 0xA0000000, kWb}, {3 * G, 4 * G, kWb}}},
        // An enclosing block may not end past the next write-back range.
        LayoutCase{"joined_span_block_stops_at_next_range",
                   kPlain,
                   {{0, 32 * G, kWb}, {23 * G, 24 * G, kUc}},
                   2 * G,
                   2 * G + 4 * K,
                   kUc,
                   EFI_SUCCESS,
                   {{0, 16 * G, kWb},
                    {16 * G, 20 * G, kWb},
                    {20 * G, 22 * G, kWb},
                    {22 * G, 23 * G, kWb},
                    {2 * G, 2 * G + 4 * K, kUc},
                    {24 * G, 32 * G, kWb}}},
        LayoutCase{"lone_range_block_stops_at_next_range",
                   kPlain,
                   {{8 * G, 12 * G, kWb},
                    {12 * G, 14 * G, kWb},
                    {14 * G, 15 * G, kWb},
                    {15 * G, 15 * G + 512 * M, kWb},
                    {15 * G + 768 * M, 15 * G + 768 * M + 4 * K, kWb}},
                   0,
                   2 * G,
                   kWb,
                   EFI_SUCCESS,
                   {{0, 2 * G, kWb},
                    {8 * G, 12 * G, kWb},
                    {12 * G, 14 * G, kWb},
                    {14 * G, 15 * G, kWb},
                    {15 * G, 15 * G + 512 * M, kWb},
                    {15 * G + 768 * M, 15 * G + 768 * M + 4 * K, kWb}}},
        // With SYSCFG bits 21-22, [4 GB, TOM2) is write-back without a pair.
        LayoutCase{"window_uncached_request_gets_its_pair",
                   kWindow16G,
                   {{0, 2 * G, kWb}},
                   5 * G,
                   6 * G,
                   kUc,
                   EFI_SUCCESS,
                   {{0, 2 * G, kWb}, {5 * G, 6 * G, kUc}}},
        LayoutCase{"no_window_uncached_request_needs_no_pair",
                   kPlain,
                   {{0, 2 * G, kWb}},
                   5 * G,
                   6 * G,
                   kUc,
                   EFI_SUCCESS,
                   {{0, 2 * G, kWb}}},
        LayoutCase{"window_keeps_uncached_pair",
                   kWindow16G,
                   {{0, 2 * G, kWb}, {8 * G, 9 * G, kUc}},
                   0,
                   G,
                   kWb,
                   EFI_SUCCESS,
                   {{0, 2 * G, kWb}, {8 * G, 9 * G, kUc}}},
        LayoutCase{"window_gap_is_not_punched",
                   kWindow16G,
                   {{0, 4 * G, kWb}, {6 * G, 8 * G, kWb}},
                   0,
                   G,
                   kWb,
                   EFI_SUCCESS,
                   {{0, 4 * G, kWb}, {6 * G, 8 * G, kWb}}},
        LayoutCase{"no_window_gap_is_punched",
                   kPlain,
                   {{0, 4 * G, kWb}, {6 * G, 8 * G, kWb}},
                   0,
                   G,
                   kWb,
                   EFI_SUCCESS,
                   {{0, 8 * G, kWb}, {4 * G, 6 * G, kUc}}},
        LayoutCase{"window_gap_inside_uncached_pair_is_punched",
                   kWindow16G,
                   {{0, 4 * G, kWb}, {8 * G, 16 * G, kWb}, {4 * G, 8 * G, kUc}},
                   0,
                   G,
                   kWb,
                   EFI_SUCCESS,
                   {{0, 16 * G, kWb}, {4 * G, 8 * G, kUc}}},
        LayoutCase{"window_enclosing_hole_not_punched",
                   kWindow16G,
                   {},
                   4 * G,
                   7 * G + 512 * M,
                   kWb,
                   EFI_SUCCESS,
                   {{4 * G, 6 * G, kWb}, {6 * G, 7 * G, kWb}, {7 * G, 7 * G + 512 * M, kWb}}},
        LayoutCase{"no_window_enclosing_hole_punched",
                   kPlain,
                   {},
                   4 * G,
                   7 * G + 512 * M,
                   kWb,
                   EFI_SUCCESS,
                   {{4 * G, 8 * G, kWb}, {7 * G + 512 * M, 8 * G, kUc}}},
        LayoutCase{"window_uncached_request_across_4g",
                   kWindow16G,
                   {{0, 4 * G, kWb}},
                   3 * G,
                   5 * G,
                   kUc,
                   EFI_SUCCESS,
                   {{0, 2 * G, kWb}, {2 * G, 3 * G, kWb}, {4 * G, 5 * G, kUc}}},
        // Pairs end at the processor's address width.
        LayoutCase{"request_clipped_at_address_width",
                   kNarrow,
                   {},
                   60 * G,
                   68 * G,
                   kWb,
                   EFI_SUCCESS,
                   {{60 * G, 64 * G, kWb}}},
        LayoutCase{"same_request_on_wider_processor",
                   kPlain,
                   {},
                   60 * G,
                   68 * G,
                   kWb,
                   EFI_SUCCESS,
                   {{60 * G, 64 * G, kWb}, {64 * G, 68 * G, kWb}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mtrr_test
