// The dispatch engine on processors started by the driver's own start-up:
// RunOnAllProcessors and RunOnProcessor on one processor and several, with
// and without the boot processor, an index out of range, the park
// invariants, a late restart, calls from an application processor, the
// 64-bit busy check, the interrupt state and SMI masking around restarts,
// and a dispatch that allocates nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mp/dispatch.h"
#include "mp/startup.h"
#include "sim/devices/board_devices.h"
#include "sim/firmware/services/memory_services.h"
#include "tests/mp/engine_platform.h"
#include "tests/mp/engine_procedures.h"

namespace engine_test {
namespace {

using mp_test::gRuns;

constexpr uint64_t kArgument = 0xA5A5'0000'1234'5678;

struct AllCase {
  const char* name;
  std::vector<uint8_t> apicIds;
  int bsp;
  bool includeBsp;
};
void PrintTo(const AllCase& c, std::ostream* os) {
  *os << c.name;
}

class RunOnAll : public ::testing::TestWithParam<AllCase> {};

// Every AP runs the procedure with its own slot index and the argument, the
// BSP only when asked (with BspIndex); afterwards every AP is parked again
// and, once ParkAllAps has returned, HaltedCount counts each of them.
TEST_P(RunOnAll, EachApRunsOnceAndParksTheBspOnlyWhenAsked) {
  const AllCase& c = GetParam();
  EnginePlatform platform(Board(c.apicIds, c.bsp));
  ClearRuns();
  DISPATCH_RESULT result = DISPATCH_RESULT::kBusy;
  uint8_t busyAfter = 0xFF;
  bool restored = false;
  platform.OnBsp([&] {
    BuildProcessorTable();
    ParkAllAps();
    result = RunOnAllProcessors(mProcessorTable, c.includeBsp, true, &mp_test::RecordRun, kArgument);
    busyAfter = mProcessorTable->BusyCount;
    restored = platform.LowMemoryRestored();
    ParkAllAps();
  });
  PROCESSOR_TABLE* t = mProcessorTable;
  const int n = t->ProcessorCount;
  EXPECT_EQ(result, DISPATCH_RESULT::kDispatched);
  EXPECT_EQ(busyAfter, 0);
  EXPECT_TRUE(restored) << "low memory as before every restart";
  EXPECT_EQ(t->HaltedCount, n - 1);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    if (i == t->BspIndex) {
      EXPECT_EQ(gRuns[i].count, c.includeBsp ? 1u : 0u);
      if (c.includeBsp) {
        EXPECT_EQ(gRuns[i].processor, c.bsp);
      }
      EXPECT_EQ(t->Slots[i].Procedure, kBspSlotMark) << "ParkAllAps leaves the BSP's slot alone";
      EXPECT_EQ(t->Slots[i].State, kApAwake);
      continue;
    }
    EXPECT_EQ(gRuns[i].count, 1u);
    EXPECT_EQ(gRuns[i].index, i);
    EXPECT_EQ(gRuns[i].argument, kArgument);
    EXPECT_EQ(platform.machine().processor(gRuns[i].processor).apic_id(), t->Slots[i].ApicId);
    EXPECT_EQ(t->Slots[i].State, kApParked);
    EXPECT_EQ(t->Slots[i].Procedure, 0u);
    EXPECT_EQ(platform.machine().processor(gRuns[i].processor).state, sim::RunState::kHalted);
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, RunOnAll,
                         ::testing::Values(AllCase{"OneProcessorWithBsp", {0}, 0, true},
                                           AllCase{"OneProcessorWithoutBsp", {0}, 0, false},
                                           AllCase{"FourWithBsp", {0, 1, 2, 3}, 0, true},
                                           AllCase{"FourWithoutBsp", {0, 1, 2, 3}, 0, false},
                                           AllCase{"BspInTheMiddle", {2, 0, 3, 1}, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OneCase {
  const char* name;
  int processors;
  uint8_t index;  // 0xFF: the BSP's index
  DISPATCH_RESULT result;
  int ranOn;  // machine processor, -1: nowhere
};
void PrintTo(const OneCase& c, std::ostream* os) {
  *os << c.name;
}

class RunOnOne : public ::testing::TestWithParam<OneCase> {};

TEST_P(RunOnOne, TheRecordRunsOnThatProcessorOrNowhere) {
  const OneCase& c = GetParam();
  std::vector<uint8_t> ids;
  for (int i = 0; i < c.processors; ++i) ids.push_back(static_cast<uint8_t>(i * 2));
  EnginePlatform platform(Board(ids, c.processors - 1));  // the BSP has the highest APIC ID
  for (auto& r : gRecordRuns) r = RecordRun{};
  DISPATCH_RESULT result = DISPATCH_RESULT::kBusy;
  uint8_t busy = 0xFF, halted = 0;
  platform.OnBsp([&] {
    BuildProcessorTable();
    ParkAllAps();
    halted = mProcessorTable->HaltedCount;
    const uint8_t index = c.index == 0xFF ? mProcessorTable->BspIndex : c.index;
    AP_PROCEDURE_RECORD record{reinterpret_cast<uint64_t>(&RecordOnProcessor), 7};
    result = RunOnProcessor(mProcessorTable, index, true, &record);
    busy = mProcessorTable->BusyCount;
  });
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(gRecordRuns[7].count, c.ranOn >= 0 ? 1u : 0u);
  if (c.ranOn >= 0) {
    EXPECT_EQ(gRecordRuns[7].processor, c.ranOn);
  }
  if (c.result == DISPATCH_RESULT::kIndexOutOfRange) {
    EXPECT_EQ(mProcessorTable->HaltedCount, halted);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunOnOne,
    ::testing::Values(OneCase{"BspAloneRunsAtOnce", 1, 0xFF, DISPATCH_RESULT::kDispatched, 0},
                      OneCase{"OneProcessorIndexOutOfRange", 1, 1, DISPATCH_RESULT::kIndexOutOfRange, -1},
                      OneCase{"BspIndexOfFour", 4, 0xFF, DISPATCH_RESULT::kDispatched, 3},
                      OneCase{"ApSlotOne", 4, 1, DISPATCH_RESULT::kDispatched, 1},
                      OneCase{"IndexOutOfRange", 4, 4, DISPATCH_RESULT::kIndexOutOfRange, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A procedure on an AP that calls the dispatching operations: each refuses
// (the caller's APIC ID is not the BSP slot's) and nothing is handed out.
TEST(FromAnAp, DispatchingOperationsRefuseAndTouchNothing) {
  EnginePlatform platform(Board({0, 1, 2}));
  ClearRuns();
  for (auto& r : gFromApResults) r = DISPATCH_RESULT::kDispatched;
  platform.OnBsp([&] {
    BuildProcessorTable();
    RunOnAllProcessors(mProcessorTable, false, true, &DispatchFromHere, 0);
    ParkAllAps();
  });
  for (DISPATCH_RESULT r : gFromApResults) EXPECT_EQ(r, DISPATCH_RESULT::kCalledFromAp);
  for (const auto& run : gRuns) EXPECT_EQ(run.count, 0u);
  EXPECT_EQ(gRecordRuns[0].count, 0u);
  EXPECT_EQ(mProcessorTable->BspIndex, 0);
  EXPECT_EQ(mProcessorTable->BusyCount, 0);
  EXPECT_EQ(mProcessorTable->HaltedCount, 2);
}

// A slot whose Procedure has a zero low half (a routine above 4 GB) is busy:
// the wait reads all 64 bits, and at its bound nothing is handed out.
TEST(BusyCheck, AProcedureAboveFourGbIsNotTakenForFinished) {
  EnginePlatform platform(Board({0, 1}));
  for (auto& r : gRecordRuns) r = RecordRun{};
  DISPATCH_RESULT result = DISPATCH_RESULT::kDispatched;
  platform.OnBsp([&] {
    BuildProcessorTable();
    cpu::SharedStore64(&mProcessorTable->Slots[1].Procedure, uint64_t{1} << 32);
    AP_PROCEDURE_RECORD record{reinterpret_cast<uint64_t>(&RecordOnProcessor), 2};
    result = RunOnProcessor(mProcessorTable, 1, true, &record);
  });
  EXPECT_EQ(result, DISPATCH_RESULT::kBusy);
  EXPECT_EQ(gRecordRuns[2].count, 0u);
  EXPECT_EQ(mProcessorTable->BusyCount, 0);
  EXPECT_EQ(mProcessorTable->HaltedCount, 1) << "never restarted";
}

class BusyCountKept : public ::testing::TestWithParam<uint64_t> {};

// A single-processor request still running when a request for all begins,
// blocking or not: BusyCount is waited for before it is stored afresh, so
// the running procedure is not overwritten in its slot, its decrement is not
// lost, and every AP runs the new procedure.
TEST_P(BusyCountKept, ARequestAfterANonBlockingOneWaitsForIt) {
  for (const bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    EnginePlatform platform(Board({0, 1, 2}).Seed(GetParam()));
    ClearRuns();
    for (auto& r : gRecordRuns) r = RecordRun{};
    gBusyUs = 300;
    uint8_t busyAfter = 0xFF;
    platform.OnBsp([&] {
      BuildProcessorTable();
      AP_PROCEDURE_RECORD record{reinterpret_cast<uint64_t>(&BusyThenRecord), 1};
      RunOnProcessor(mProcessorTable, 1, false, &record);
      RunOnAllProcessors(mProcessorTable, false, blocking, &mp_test::RecordRun, kArgument);
      ParkAllAps();
      busyAfter = cpu::SharedLoad8(&mProcessorTable->BusyCount);
    });
    EXPECT_EQ(busyAfter, 0);
    EXPECT_EQ(gRecordRuns[1].count, 1u);
    EXPECT_EQ(gRuns[1].count, 1u);
    EXPECT_EQ(gRuns[2].count, 1u);
    EXPECT_EQ(mProcessorTable->HaltedCount, 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, BusyCountKept, ::testing::Values(1, 2, 3, 4));

// ParkAllAps returns only when every AP has reached its halt loop, even
// when they are still running procedures as it begins.
TEST(ParkAll, ReturnsOnlyWhenEveryApHasParked) {
  EnginePlatform platform(Board({0, 1, 2, 3}));
  gBusyUs = 2000;
  uint8_t haltedAtReturn = 0;
  uint64_t procedures = 1;
  platform.OnBsp([&] {
    BuildProcessorTable();
    RunOnAllProcessors(mProcessorTable, false, false, &BusyFor, 0);
    ParkAllAps();
    haltedAtReturn = cpu::SharedLoad8(&mProcessorTable->HaltedCount);
    procedures = 0;
    for (int i = 1; i < 4; ++i) procedures |= cpu::SharedLoad64(&mProcessorTable->Slots[i].Procedure);
  });
  EXPECT_EQ(haltedAtReturn, 3);
  EXPECT_EQ(procedures, 0u);
  for (int p = 1; p < 4; ++p) EXPECT_EQ(platform.machine().processor(p).state, sim::RunState::kHalted);
}

// A request to park that comes right after a procedure was handed out: the
// processor runs the procedure first and parks at its end.
TEST(ParkAll, AProcedureHandedOutJustBeforeRunsBeforeTheProcessorParks) {
  EnginePlatform platform(Board({0, 1}));
  for (auto& r : gRecordRuns) r = RecordRun{};
  uint8_t busy = 0xFF;
  platform.OnBsp([&] {
    BuildProcessorTable();
    AP_PROCEDURE_RECORD record{reinterpret_cast<uint64_t>(&RecordOnProcessor), 4};
    RunOnProcessor(mProcessorTable, 1, false, &record);
    ParkAllAps();
    busy = cpu::SharedLoad8(&mProcessorTable->BusyCount);
  });
  EXPECT_EQ(gRecordRuns[4].count, 1u);
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(mProcessorTable->HaltedCount, 1);
  EXPECT_EQ(mProcessorTable->Slots[1].Procedure, 0u);
}

// A processor that answers its restarts late: the restart gives up, stops it
// and restores low memory; it never runs from the restored contents, never
// takes another slot, and BusyCount does not wait for it.
TEST(LateRestart, TheLateApGetsNothingAndTheOthersKeepTheirSlots) {
  EnginePlatform platform(Board({0, 1, 2, 3}).Late(1, 10'000));
  ClearRuns();
  DISPATCH_RESULT second = DISPATCH_RESULT::kBusy;
  platform.OnBsp([&] {
    BuildProcessorTable();
    RunOnAllProcessors(mProcessorTable, false, true, &mp_test::RecordRun, 1);
    mDriverTables.BootServices->Stall(50'000);  // long after its start-up IPI
    second = RunOnAllProcessors(mProcessorTable, false, true, &mp_test::RecordRun, 2);
    mDriverTables.BootServices->Stall(50'000);
  });
  PROCESSOR_TABLE* t = mProcessorTable;
  EXPECT_EQ(second, DISPATCH_RESULT::kDispatched);
  EXPECT_EQ(gRuns[1].count, 0u);
  EXPECT_EQ(t->Slots[1].State, kApParked);
  EXPECT_EQ(t->HaltedCount, 3) << "the late one still counted as parked";
  EXPECT_EQ(t->BusyCount, 0);
  EXPECT_NE(platform.machine().processor(1).state, sim::RunState::kRunning);
  for (int slot = 2; slot < 4; ++slot) {
    EXPECT_EQ(gRuns[slot].count, 2u);
    EXPECT_EQ(gRuns[slot].processor, slot) << "each slot keeps its processor";
  }
  EXPECT_TRUE(platform.LowMemoryRestored());
}

struct InterruptCase {
  const char* name;
  bool enabledBefore;
};
void PrintTo(const InterruptCase& c, std::ostream* os) {
  *os << c.name;
}

class InterruptState : public ::testing::TestWithParam<InterruptCase> {};

// The restarts keep the caller's interrupt state: a caller that turned
// interrupts off (as the boot-processor switch does) finds them off after
// RewakeAp and after a whole dispatch, though each restart's wake raises
// and restores the task priority.
TEST_P(InterruptState, RestartsKeepTheCallersInterruptState) {
  const InterruptCase& c = GetParam();
  EnginePlatform platform(Board({0, 1, 2}));
  uint32_t afterRewake = 2, afterDispatch = 2;
  uint8_t stateAfterRewake = 0xFF;
  platform.OnBsp([&] {
    BuildProcessorTable();
    if (!c.enabledBefore) cpu::DisableInterrupts();
    RewakeAp(mProcessorTable, 1);
    afterRewake = cpu::GetInterruptState();
    stateAfterRewake = mProcessorTable->Slots[1].State;
    RunOnAllProcessors(mProcessorTable, false, true, &mp_test::RecordRun, 0);
    afterDispatch = cpu::GetInterruptState();
    cpu::EnableInterrupts();
    ParkAllAps();
  });
  EXPECT_EQ(stateAfterRewake, kApAwake);
  EXPECT_EQ(afterRewake, c.enabledBefore ? 1u : 0u);
  EXPECT_EQ(afterDispatch, c.enabledBefore ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Callers, InterruptState,
                         ::testing::Values(InterruptCase{"InterruptsOn", true},
                                           InterruptCase{"InterruptsOff", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SmiCase {
  const char* name;
  uint8_t initialByte;
  size_t writes;  // to the SMI-disable byte
};
void PrintTo(const SmiCase& c, std::ostream* os) {
  *os << c.name;
}

class SmiAroundRestart : public ::testing::TestWithParam<SmiCase> {};

TEST_P(SmiAroundRestart, TheBitIsHeldAroundTheRestartAndPutBack) {
  const SmiCase& c = GetParam();
  EnginePlatform platform(Board({0, 1}).SmiByte(c.initialByte));
  platform.OnBsp([&] {
    BuildProcessorTable();
    RewakeAp(mProcessorTable, 1);
  });
  const auto& writes = platform.machine().devices().smi.byte_writes();
  ASSERT_EQ(writes.size(), c.writes);
  if (c.writes == 2) {
    EXPECT_EQ(writes[0].after & chipset::smi::kDisableBit, chipset::smi::kDisableBit)
        << "held off during the restart";
    EXPECT_EQ(writes[1].after & chipset::smi::kDisableBit, 0);
  }
  EXPECT_EQ(platform.machine().devices().smi.smi_disable_byte(), c.initialByte);
}

INSTANTIATE_TEST_SUITE_P(Bits, SmiAroundRestart,
                         ::testing::Values(SmiCase{"BitClear", 0x00, 2},
                                           SmiCase{"BitAlreadySet", chipset::smi::kDisableBit, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The restart runs from exit-boot-services notifications, where allocating
// is forbidden: a whole dispatch allocates and frees nothing.
TEST(Restart, ADispatchAllocatesNothing) {
  EnginePlatform platform(Board({0, 1, 2}));
  size_t before = 0, after = 0;
  platform.OnBsp([&] {
    BuildProcessorTable();
    auto& memory = platform.firmware().Get<sim::fw::MemoryServices>();
    before = memory.records().size();
    RunOnAllProcessors(mProcessorTable, true, true, &mp_test::RecordRun, 0);
    ParkAllAps();
    after = memory.records().size();
  });
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace engine_test
