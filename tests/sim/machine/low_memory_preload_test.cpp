// Low memory as a board preloads it: the pattern over the configured ranges
// (zeros elsewhere, and everywhere when no range is configured), and the
// machine's account of which preloaded bytes no longer read as before.
#include <gtest/gtest.h>

#include <vector>

#include "machine_fixtures.h"
#include "sim/machine/low_memory_preload.h"

namespace {

using sim::LowMemoryRange;
using testing_support::Processors;

TEST(LowMemoryPreload, DefaultRangesHoldThePatternAndTheRestIsZero) {
  sim::Machine machine(Processors({0}));
  const sim::LowMemory& memory = machine.low_memory();
  size_t zeros = 0;
  for (const LowMemoryRange r : {sim::kMailboxPreload, sim::kTrampolinePreload}) {
    for (uint64_t a = r.start; a < r.end; ++a) {
      ASSERT_EQ(memory.data()[a], sim::LowMemoryPatternByte(a)) << a;
      zeros += memory.data()[a] == 0 ? 1 : 0;
    }
    EXPECT_EQ(memory.data()[r.end], 0) << "just past 0x" << std::hex << r.end;
  }
  EXPECT_LT(zeros, 4u) << "a pattern of mostly zeros would not show a zero fill";
  // Neighbours differ, so that a copy shifted by a byte shows.
  EXPECT_NE(sim::LowMemoryPatternByte(0x1000), sim::LowMemoryPatternByte(0x1001));
  EXPECT_TRUE(machine.LowMemoryChangedRanges().empty());
}

TEST(LowMemoryPreload, NoRangesMeansZeros) {
  sim::MachineConfig config = Processors({0});
  config.lowMemoryPreload.clear();
  sim::Machine machine(config);
  for (uint64_t a = 0; a < 0x2000; ++a) ASSERT_EQ(machine.low_memory().data()[a], 0) << a;
  EXPECT_TRUE(machine.LowMemoryChangedRanges().empty());
}

struct ChangeCase {
  const char* name;
  std::vector<uint64_t> written;   // bytes overwritten with the pattern's complement
  std::vector<uint64_t> restored;  // then given their preloaded byte again
  std::vector<LowMemoryRange> changed;
};

class LowMemoryChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(LowMemoryChanges, AreTheMaximalRunsThatDifferFromThePreload) {
  const ChangeCase& c = GetParam();
  sim::Machine machine(Processors({0}));
  auto run = machine.Run([&] {
    for (uint64_t a : c.written) cpu::WritePhysical8(a, static_cast<uint8_t>(~sim::LowMemoryPatternByte(a)));
    for (uint64_t a : c.restored) cpu::WritePhysical8(a, sim::LowMemoryPatternByte(a));
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(machine.LowMemoryChangedRanges(), c.changed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LowMemoryChanges,
    ::testing::Values(ChangeCase{"untouched", {}, {}, {}},
                      ChangeCase{"runs_in_both_ranges",
                                 {0x20, 0x21, 0x22, 0x6F, 0x1065, 0x1000},
                                 {},
                                 {{0x20, 0x23}, {0x6F, 0x70}, {0x1000, 0x1001}, {0x1065, 0x1066}}},
                      ChangeCase{"outside_the_ranges_counts_for_nothing", {0x70, 0x0FFF, 0x1066}, {}, {}},
                      ChangeCase{
                          "restored_in_the_middle", {0x30, 0x31, 0x32}, {0x31}, {{0x30, 0x31}, {0x32, 0x33}}},
                      ChangeCase{"fully_restored", {0x1010, 0x1011}, {0x1010, 0x1011}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
