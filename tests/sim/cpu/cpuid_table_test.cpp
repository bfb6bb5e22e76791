// The simulated CPUID table: exact sub-leaf entries, sub-leaf-independent
// leaves and the zero answer of leaves the board does not describe.
#include "sim/cpu/cpuid_table.h"

#include <gtest/gtest.h>

namespace {

bool Same(cpu::CpuidRegisters a, cpu::CpuidRegisters b) {
  return a.eax == b.eax && a.ebx == b.ebx && a.ecx == b.ecx && a.edx == b.edx;
}

TEST(CpuidTable, ExactSubleafWinsOverAnySubleaf) {
  sim::CpuidTable table;
  constexpr cpu::CpuidRegisters kAny{1, 2, 3, 4};
  constexpr cpu::CpuidRegisters kSub2{5, 6, 7, 8};
  constexpr cpu::CpuidRegisters kSignature{0x00660F01, 0x20000000, 0, 0};
  table.Set(0x8000001D, kAny);
  table.Set(0x8000001D, kSub2, 2);
  table.Set(0x80000001, kSignature);

  EXPECT_TRUE(Same(table.Query(0x8000001D, 2), kSub2));
  EXPECT_TRUE(Same(table.Query(0x8000001D, 0), kAny));
  EXPECT_TRUE(Same(table.Query(0x8000001D, 3), kAny));
  EXPECT_TRUE(Same(table.Query(0x80000001, 0x1234), kSignature));
  EXPECT_TRUE(Same(table.Query(0x80000008, 0), {0, 0, 0, 0}));
  EXPECT_TRUE(Same(table.Query(0x8000001E, 2), {0, 0, 0, 0}));
}

TEST(CpuidTable, SubleafOnlyLeafAnswersZerosForOtherSubleaves) {
  sim::CpuidTable table;
  table.Set(0xD, {9, 9, 9, 9}, 1);
  EXPECT_TRUE(Same(table.Query(0xD, 0), {0, 0, 0, 0}));
  EXPECT_TRUE(Same(table.Query(0xD, 1), {9, 9, 9, 9}));
}

TEST(CpuidTable, LaterSetReplaces) {
  sim::CpuidTable table;
  table.Set(1, {1, 1, 1, 1});
  table.Set(1, {2, 2, 2, 2});
  EXPECT_TRUE(Same(table.Query(1, 0), {2, 2, 2, 2}));
}

TEST(CpuidTable, SimulatedProcessorAnswer) {
  sim::CpuidTable table;
  EXPECT_EQ(table.simulated_processor_answer(), 0u) << "a physical processor by default";
  table.SetSimulatedProcessorAnswer(0x5A5A);
  EXPECT_EQ(table.simulated_processor_answer(), 0x5A5Au);
}

}  // namespace
