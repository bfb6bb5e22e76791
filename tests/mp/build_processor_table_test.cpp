// The broadcast start-up through the driver's own trampoline: the slots in
// ascending APIC ID with the boot processor's slot marked and a stack for
// every other, every application processor stopped and counted as parked,
// low memory as before; processors that answer late, never, or beyond the
// count; allocations that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interrupts/idt.h"
#include "mp/dispatch.h"
#include "mp/startup.h"
#include "mp/startup_block.h"
#include "mp/startup_internal.h"
#include "tests/mp/ap_startup_rig.h"
#include "tests/mp/engine_platform.h"

namespace engine_test {
namespace {

constexpr uint64_t kStackBytes = 0x1000;
constexpr uint64_t kFourGb = uint64_t{1} << 32;

struct SlotOrderCase {
  const char* name;
  Board board;
  std::vector<uint8_t> slotApicIds;  // expected, in slot order
  uint8_t bspIndex;
};
void PrintTo(const SlotOrderCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<uint8_t> Range(int n) {
  std::vector<uint8_t> ids;
  for (int i = 0; i < n; ++i) ids.push_back(static_cast<uint8_t>(i));
  return ids;
}

class SlotOrder : public ::testing::TestWithParam<SlotOrderCase> {};

TEST_P(SlotOrder, SlotsFollowApicIdsWithStacksAndEveryApStoppedAndCounted) {
  const SlotOrderCase& c = GetParam();
  EnginePlatform platform(c.board);
  bool restoredAfterBuild = false;
  platform.OnBsp([&] {
    BuildProcessorTable();
    restoredAfterBuild = platform.LowMemoryRestored();
  });
  PROCESSOR_TABLE* t = mProcessorTable;
  ASSERT_NE(t, nullptr);
  const int n = static_cast<int>(c.slotApicIds.size());
  ASSERT_EQ(t->ProcessorCount, n);
  EXPECT_EQ(t->BspIndex, c.bspIndex);
  EXPECT_TRUE(restoredAfterBuild) << "0x00-0x6F and 0x1000-0x1065 as before the wake";
  EXPECT_LT(reinterpret_cast<uint64_t>(t->Slots) + n * sizeof(AP_SLOT), kFourGb);
  EXPECT_EQ(t->IdtDescriptor, reinterpret_cast<uint64_t>(&mIdtr)) << "the image's mIdtr lies below 4 GB here";
  EXPECT_EQ(t->HaltedCount, n - 1);
  EXPECT_EQ(t->BusyCount, 0);
  uint64_t lowestStack = ~uint64_t{0};
  for (int i = 0; i < n; ++i) {
    if (i != c.bspIndex) lowestStack = std::min<uint64_t>(lowestStack, uint64_t{t->Slots[i].StackTop});
  }
  int k = 0;
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    const AP_SLOT& s = t->Slots[i];
    EXPECT_EQ(s.ApicId, c.slotApicIds[i]);
    EXPECT_EQ(mApEnabled[i], 1);
    if (i == c.bspIndex) {
      EXPECT_EQ(s.Procedure, kBspSlotMark);
      EXPECT_EQ(s.StackTop, 0u);
      EXPECT_EQ(s.State, kApAwake);
      continue;
    }
    ++k;
    EXPECT_EQ(s.Procedure, 0u);
    EXPECT_EQ(s.State, kApParked);
    EXPECT_EQ(s.StackTop, lowestStack + (k - 1) * kStackBytes) << "base + k x 4 KB in slot order";
  }
  for (int i = n; i < static_cast<int>(kMaxProcessors); ++i) EXPECT_EQ(mApEnabled[i], 0);
  for (int p = 0; p < platform.machine().processor_count(); ++p) {
    if (p == c.board.bsp) continue;
    EXPECT_EQ(platform.machine().processor(p).state, sim::RunState::kWaitForSipi)
        << "processor " << p << " stopped by INIT";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, SlotOrder,
    ::testing::Values(SlotOrderCase{"BspAtZero", Board({0, 1, 2, 3}), {0, 1, 2, 3}, 0},
                      SlotOrderCase{"BspAtTwo", Board({2, 3, 0, 1}), {0, 1, 2, 3}, 2},
                      SlotOrderCase{"ApsReportInAnyOrder", Board({2, 3, 0, 1}).Seed(7), {0, 1, 2, 3}, 2},
                      SlotOrderCase{"Gaps", Board({4, 6, 0, 2}), {0, 2, 4, 6}, 2},
                      SlotOrderCase{"OneProcessor", Board({7}), {7}, 0},
                      SlotOrderCase{"Sixteen", Board(Range(16)), Range(16), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Seventeen processors: sixteen slots, every APIC ID unique, the one left out
// stopped; mApEnabled is not overrun.
TEST(StartupCount, MoreThanSixteenProcessorsTakeSixteenSlots) {
  Board board(Range(17), 0, 17);
  EnginePlatform platform(board);
  platform.OnBsp([&] { BuildProcessorTable(); });
  PROCESSOR_TABLE* t = mProcessorTable;
  ASSERT_EQ(t->ProcessorCount, kMaxProcessors);
  for (uint32_t i = 1; i < kMaxProcessors; ++i) EXPECT_LT(t->Slots[i - 1].ApicId, t->Slots[i].ApicId);
  for (int p = 1; p < 17; ++p) EXPECT_EQ(platform.machine().processor(p).state, sim::RunState::kWaitForSipi);
  EXPECT_TRUE(platform.LowMemoryRestored());
}

struct CountCase {
  const char* name;
  Board board;
  std::vector<uint8_t> slotApicIds;
  uint64_t settleUs;          // how long the BSP runs on after the build
  std::vector<uint8_t> idle;  // slots' processors that do not answer a restart either
};
void PrintTo(const CountCase& c, std::ostream* os) {
  *os << c.name;
}

class AnswersOtherThanCounted : public ::testing::TestWithParam<CountCase> {};

// Processors that answer late, never, or beyond the count: the table holds
// those that arrived within the bound; every other one is stopped before
// low memory is given back, so none runs its restored contents (the run
// would end in an emulated fault) or waits for an entry afterwards.
TEST_P(AnswersOtherThanCounted, TableHoldsTheArrivedAndNoOtherProcessorRuns) {
  const CountCase& c = GetParam();
  EnginePlatform platform(c.board);
  ClearRuns();
  bool restored = false;
  const sim::RunResult run = platform.Run([&] {
    BuildProcessorTable();
    restored = platform.LowMemoryRestored();
    mDriverTables.BootServices->Stall(c.settleUs);
    // A dispatch reaches exactly the processors of the table.
    RunOnAllProcessors(mProcessorTable, false, true, &mp_test::RecordRun, 0);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "") << run.waits;
  EXPECT_TRUE(restored);
  PROCESSOR_TABLE* t = mProcessorTable;
  ASSERT_EQ(t->ProcessorCount, c.slotApicIds.size());
  for (size_t i = 0; i < c.slotApicIds.size(); ++i) {
    EXPECT_EQ(t->Slots[i].ApicId, c.slotApicIds[i]);
    if (i == t->BspIndex) continue;
    const bool answers = std::find(c.idle.begin(), c.idle.end(), c.slotApicIds[i]) == c.idle.end();
    EXPECT_EQ(mp_test::gRuns[i].count, answers ? 1u : 0u) << "slot " << i;
  }
  EXPECT_EQ(t->HaltedCount, t->ProcessorCount - 1);
  EXPECT_EQ(t->BusyCount, 0);
  for (int p = 0; p < platform.machine().processor_count(); ++p) {
    const uint8_t id = c.board.apicIds[p];
    if (p == c.board.bsp || std::find(c.slotApicIds.begin(), c.slotApicIds.end(), id) != c.slotApicIds.end())
      continue;
    EXPECT_NE(platform.machine().processor(p).state, sim::RunState::kRunning) << "processor " << p;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, AnswersOtherThanCounted,
    ::testing::Values(
        CountCase{"OneNeverAnswers", Board({0, 1, 2, 3}).Silent(2), {0, 1, 3}, 1000, {}},
        // Starts long after the arrival bound: INIT reaches it first.
        CountCase{"OneAnswersAfterTheBound", Board({0, 1, 2, 3}).Late(3, 50'000), {0, 1, 2}, 100'000, {}},
        // Within the broadcast's bound, but far beyond a restart's: it has a
        // slot and never runs a procedure, and the dispatch is not held up.
        CountCase{"OneAnswersLateWithinTheBound", Board({0, 1, 2, 3}).Late(1, 10'000), {0, 1, 2, 3}, 0, {1}},
        CountCase{"NoneAnswers", Board({0, 1, 2}).Silent(1).Silent(2), {0}, 1000, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Four processors counted as two: one AP takes the one entry (which one is
// a matter of timing), the others wait for an entry until INIT stops them.
TEST(StartupCount, MoreThanCountedTakesOnlyTheCountedNumber) {
  Board board({0, 1, 2, 3}, 0, 2);
  EnginePlatform platform(board);
  platform.OnBsp([&] { BuildProcessorTable(); });
  PROCESSOR_TABLE* t = mProcessorTable;
  ASSERT_EQ(t->ProcessorCount, 2);
  EXPECT_EQ(t->Slots[0].ApicId, 0u);
  EXPECT_NE(t->Slots[1].ApicId, 0u);
  for (int p = 1; p < 4; ++p) EXPECT_EQ(platform.machine().processor(p).state, sim::RunState::kWaitForSipi);
  EXPECT_TRUE(platform.LowMemoryRestored());
}

struct AllocationCase {
  const char* name;
  sim::fw::AllocationFaults faults;
  bool blockInTable;  // the table is the start-up block's, not the lone one
  bool haltLoopCopy;
  uint8_t processorCount;  // in the table afterwards
};
void PrintTo(const AllocationCase& c, std::ostream* os) {
  *os << c.name;
}

class StartupAllocation : public ::testing::TestWithParam<AllocationCase> {};

// The start-up's allocations, in order: the block (pages), the halt loop's
// copy (ACPI NVS pool), the stacks (pages). A failure leaves a usable
// table: the BSP alone when the block or the stacks are missing.
TEST_P(StartupAllocation, AFailureLeavesAUsableTable) {
  const AllocationCase& c = GetParam();
  sim::fw::FirmwareConfig fw;
  fw.allocationFaults = c.faults;
  Board board({3, 0, 1, 2});
  EnginePlatform platform(board, fw);
  ClearRuns();
  platform.OnBsp([&] {
    BuildProcessorTable();
    RunOnAllProcessors(mProcessorTable, true, true, &mp_test::RecordRun, 0);
    ParkAllAps();
  });
  PROCESSOR_TABLE* t = mProcessorTable;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t == &mLoneProcessorTable, !c.blockInTable);
  EXPECT_EQ(t->HaltLoop != nullptr, c.haltLoopCopy);
  EXPECT_EQ(mp_test::gRuns[t->BspIndex].count, 1u);
  EXPECT_EQ(mApEnabled[0], 1);
  EXPECT_TRUE(platform.LowMemoryRestored());
  EXPECT_EQ(t->ProcessorCount, c.processorCount);
  if (c.processorCount == 1) {
    EXPECT_EQ(t->BspIndex, 0);
    EXPECT_EQ(t->Slots[0].ApicId, 3u);
    EXPECT_EQ(t->Slots[0].Procedure, kBspSlotMark);
    EXPECT_EQ(mApEnabled[1], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, StartupAllocation,
                         ::testing::Values(AllocationCase{"Block", {1, std::nullopt}, false, false, 1},
                                           AllocationCase{"Stacks", {3, std::nullopt}, true, true, 1},
                                           // without the halt loop's copy the image's serves
                                           AllocationCase{"HaltLoopCopy", {2, std::nullopt}, true, false, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The restart entry forms the IDT descriptor's address in 32 bits: an mIdtr
// above 4 GB (an image loaded there) is copied into the start-up block.
TEST(IdtDescriptor, AboveFourGbIsCopiedIntoTheBlockBelow) {
  auto* block = static_cast<STARTUP_BLOCK*>(sim::Arena::Get().AllocatePool(sizeof(STARTUP_BLOCK)));
  std::memset(block, 0, sizeof *block);
  const cpu::DescriptorTablePointer high{0xFFF, 0x123456789000};  // on the host stack, above 4 GB
  ASSERT_GE(reinterpret_cast<uint64_t>(&high), kFourGb);
  const uint32_t copied = IdtDescriptorAddress(&high, block);
  EXPECT_EQ(copied, reinterpret_cast<uint64_t>(&block->IdtDescriptor));
  EXPECT_EQ(std::memcmp(&block->IdtDescriptor, &high, sizeof high), 0);

  const uint32_t own = IdtDescriptorAddress(&mIdtr, block);
  EXPECT_EQ(own, reinterpret_cast<uint64_t>(&mIdtr));
}

}  // namespace
}  // namespace engine_test
