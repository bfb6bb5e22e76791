// The simulated CPUID table: exact sub-leaf entries, sub-leaf-independent
// leaves, the zero answer of leaves the board does not describe, and the
// simulated-processor query answered only when it is exact.
#include "sim/cpu/cpuid_table.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cpu.h"
#include "sim/machine/machine.h"

namespace {

// Takes both sides by value so that a caller can pass a braced list such as {0, 0, 0, 0}. All four
// registers must match; a failure reports only true or false, not which register differs.
bool Same(cpu::CpuidRegisters a, cpu::CpuidRegisters b) {
  return a.eax == b.eax && a.ebx == b.ebx && a.ecx == b.ecx && a.edx == b.edx;
}

TEST(CpuidTable, ExactSubleafWinsOverAnySubleaf) {
  sim::CpuidTable table;
  constexpr cpu::CpuidRegisters kAny{1, 2, 3, 4};
  constexpr cpu::CpuidRegisters kSub2{5, 6, 7, 8};
  constexpr cpu::CpuidRegisters kSignature{0x00660F01, 0x20000000, 0, 0};
  // With no sub-leaf given, the entry answers for each sub-leaf that has no entry of its own. Here
  // that is 0 and 3, while 2 gets kSub2.
  table.Set(0x8000001D, kAny);
  table.Set(0x8000001D, kSub2, 2);
  table.Set(0x80000001, kSignature);

  EXPECT_TRUE(Same(table.Query(0x8000001D, 2), kSub2));
  EXPECT_TRUE(Same(table.Query(0x8000001D, 0), kAny));
  EXPECT_TRUE(Same(table.Query(0x8000001D, 3), kAny));
  EXPECT_TRUE(Same(table.Query(0x80000001, 0x1234), kSignature));
  EXPECT_TRUE(Same(table.Query(0x80000008, 0), {0, 0, 0, 0}));
  // This leaf is next to a described one, and sub-leaf 2 has an entry there, but neither may leak
  // into an undescribed leaf.
  EXPECT_TRUE(Same(table.Query(0x8000001E, 2), {0, 0, 0, 0}));
}

// A leaf known only by an exact sub-leaf has no fallback: sub-leaf 0 must not borrow the values
// stored for sub-leaf 1.
TEST(CpuidTable, SubleafOnlyLeafAnswersZerosForOtherSubleaves) {
  sim::CpuidTable table;
  table.Set(0xD, {9, 9, 9, 9}, 1);
  EXPECT_TRUE(Same(table.Query(0xD, 0), {0, 0, 0, 0}));
  EXPECT_TRUE(Same(table.Query(0xD, 1), {9, 9, 9, 9}));
}

// A second Set for the same leaf overwrites the first, so a test can start from a common table and
// adjust it.
TEST(CpuidTable, LaterSetReplaces) {
  sim::CpuidTable table;
  table.Set(1, {1, 1, 1, 1});
  table.Set(1, {2, 2, 2, 2});
  EXPECT_TRUE(Same(table.Query(1, 0), {2, 2, 2, 2}));
}

// An answer of 0 means that the processor is physical, so 0 cannot be used as a simulated answer.
// The query test below relies on this to switch the feature off.
TEST(CpuidTable, SimulatedProcessorAnswer) {
  sim::CpuidTable table;
  EXPECT_EQ(table.simulated_processor_answer(), 0u) << "a physical processor by default";
  table.SetSimulatedProcessorAnswer(0x5A5A);
  EXPECT_EQ(table.simulated_processor_answer(), 0x5A5Au);
}

// The simulated-processor query through the seam, as the driver makes it:
// only the exact leaf, EBX and preset SI get the simulated answer; a near
// miss is an ordinary CPUID that leaves SI as it was.
struct PresetQueryCase {
  const char* name;
  uint32_t eax;
  uint32_t ebx;
  uint16_t si;
  // Whether the query matches exactly. An answer is still expected only when the processor is set
  // up as simulated.
  bool answered;
};

class SimulatedProcessorQuery : public ::testing::TestWithParam<PresetQueryCase> {};

// Runs each query on a simulated and on a physical processor, with a new machine each time so that
// no setting carries over. On the physical one even the exact query must leave SI alone.
TEST_P(SimulatedProcessorQuery, OnlyTheExactQueryIsAnswered) {
  constexpr uint16_t kAnswer = 0x5A5A;
  const PresetQueryCase& c = GetParam();
  for (const bool simulated : {true, false}) {
    sim::Machine machine(sim::MachineConfig{});
    machine.bsp().cpuid.SetSimulatedProcessorAnswer(simulated ? kAnswer : 0);
    uint16_t si = 0;
    // The query has to be made inside Run to reach the simulated processor; the result comes back
    // through the captured variable.
    auto result = machine.Run([&] { si = cpu::CpuidPresetSi(c.eax, c.ebx, c.si); });
    // Has to hold before si is judged, because a run that stopped early could leave it at its
    // initial 0.
    ASSERT_EQ(result.end, sim::RunEnd::kCompleted);
    // && binds before ?:, so both conditions must hold for the answer; otherwise the preset SI is
    // expected back.
    const uint16_t expected = simulated && c.answered ? kAnswer : c.si;
    EXPECT_EQ(si, expected) << (simulated ? "simulated" : "physical") << " processor";
  }
}

// Each near miss changes one input of the exact query and keeps the other two, so a comparison
// dropped from the match makes one of these cases fail.
INSTANTIATE_TEST_SUITE_P(
    Queries, SimulatedProcessorQuery,
    ::testing::Values(
        PresetQueryCase{"exact", sim::CpuidTable::kSimulatedQueryLeaf, sim::CpuidTable::kSimulatedQueryEbx,
                        sim::CpuidTable::kSimulatedQuerySi, true},
        PresetQueryCase{"other_leaf", sim::CpuidTable::kSimulatedQueryLeaf + 1,
                        sim::CpuidTable::kSimulatedQueryEbx, sim::CpuidTable::kSimulatedQuerySi, false},
        PresetQueryCase{"standard_leaf", 0, sim::CpuidTable::kSimulatedQueryEbx,
                        sim::CpuidTable::kSimulatedQuerySi, false},
        PresetQueryCase{"other_ebx", sim::CpuidTable::kSimulatedQueryLeaf,
                        sim::CpuidTable::kSimulatedQueryEbx + 1, sim::CpuidTable::kSimulatedQuerySi, false},
        PresetQueryCase{"other_si", sim::CpuidTable::kSimulatedQueryLeaf, sim::CpuidTable::kSimulatedQueryEbx,
                        0x1234, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
