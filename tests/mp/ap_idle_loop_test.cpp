// The idle loop after each kind of procedure, on processors started through
// the real machine code: an ordinary procedure parks the AP with its slot
// published in an order the BSP can rely on, SetBspRole keeps it awake, an
// idle AP asked to park parks, and a return on the far side of a role
// exchange hands the BSP mark over and idles in the former BSP's slot.
#include <gtest/gtest.h>

#include <string>

#include "mp/bsp_role.h"
#include "mp/spin.h"
#include "platform/msr.h"
#include "tests/mp/ap_startup_rig.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace {

using namespace mp_test;

constexpr uint64_t kApicBaseDefault = 0xFEE00900;  // base page, global enable, BSP flag

// The slot fields the BSP reads once it sees the slot's Procedure go to 0.
struct SeenAtClear {
  uint8_t state = 0xFF;
  uint8_t halted = 0xFF;
  uint8_t busy = 0xFF;
};

class ParkOrder : public ::testing::TestWithParam<uint64_t> {};

// Whatever the interleaving: a BSP that finds Procedure 0 also finds the
// slot parked, HaltedCount counting it and BusyCount lowered.
TEST_P(ParkOrder, ProcedureClearedLastOnTheWayToTheHaltLoop) {
  sim::MachineConfig config = testing_support::Processors({0, 1, 2});
  config.seed = GetParam();
  sim::Machine machine(config);
  Rig rig = BuildRig(machine, 3);
  SeenAtClear seen[3];
  auto run = machine.Run([&] {
    StartAll(rig);
    PROCESSOR_TABLE* t = rig.table;
    cpu::SharedStore8(&t->BusyCount, 2);
    Dispatch(rig, 1, &RecordRun, 1);
    Dispatch(rig, 2, &RecordRun, 2);
    for (int slot = 1; slot <= 2; ++slot) {
      WaitUntilZero64(&rig.slots[slot].Procedure);
      seen[slot] = {cpu::SharedLoad8(&rig.slots[slot].State), cpu::SharedLoad8(&t->HaltedCount),
                    cpu::SharedLoad8(&t->BusyCount)};
    }
    SettleIntoHaltLoops(rig);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "") << run.waits;
  for (int slot = 1; slot <= 2; ++slot) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    EXPECT_EQ(seen[slot].state, kApParked);
    EXPECT_GE(seen[slot].halted, slot == 1 ? 1 : 2);
    EXPECT_LE(seen[slot].busy, slot == 1 ? 1 : 0);
  }
  EXPECT_EQ(rig.table->HaltedCount, 2);
  EXPECT_EQ(rig.table->BusyCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ParkOrder, ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8));

class StayAwake : public ::testing::TestWithParam<uint64_t> {};

// After SetBspRole the AP stays in its idle loop: the BSP, having seen
// BusyCount 0, may at once store the next procedure into the same slot (as
// the role exchange does), and that procedure must run.
TEST_P(StayAwake, AfterSetBspRoleTheNextProcedureInTheSameSlotRuns) {
  sim::MachineConfig config = testing_support::Processors({0, 1});
  config.seed = GetParam();
  sim::Machine machine(config);
  machine.processor(1).msrs.Define(msr::ApicBase::kNumber, kApicBaseDefault);
  Rig rig = BuildRig(machine, 2);
  uint64_t procedureAtZeroBusy = 1;
  uint8_t stateAfterRole = 0xFF, haltedAfterRole = 0xFF;
  auto run = machine.Run([&] {
    StartAll(rig);
    PROCESSOR_TABLE* t = rig.table;
    AtomicIncrement8(&t->BusyCount);
    Dispatch(rig, 1, &SetBspRole, 0);  // the AP gives up the role to slot 0
    WaitUntilZero8(&t->BusyCount);
    procedureAtZeroBusy = cpu::SharedLoad64(&rig.slots[1].Procedure);
    AtomicIncrement8(&t->BusyCount);
    Dispatch(rig, 1, &RecordRun, 0x5150);
    WaitUntilZero8(&t->BusyCount);
    // SetBspRole left it awake: State 0 until this ordinary procedure ends.
    while (cpu::SharedLoad8(&t->HaltedCount) == 0) cpu::Pause();
    SettleIntoHaltLoops(rig);
    stateAfterRole = rig.slots[1].State;
    haltedAfterRole = t->HaltedCount;
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "") << run.waits;
  EXPECT_EQ(procedureAtZeroBusy, 0u) << "Procedure is cleared before BusyCount drops";
  EXPECT_EQ(gRuns[1].count, 1u);
  EXPECT_EQ(gRuns[1].argument, 0x5150u);
  EXPECT_EQ(stateAfterRole, kApParked);
  EXPECT_EQ(haltedAfterRole, 1);
  EXPECT_EQ(gHandOvers[1].count, 1u) << "never restarted: it stayed awake";
  EXPECT_FALSE(msr::ApicBase(machine.processor(1).msrs.Peek(msr::ApicBase::kNumber).value_or(0)).bsp());
}

INSTANTIATE_TEST_SUITE_P(Seeds, StayAwake, ::testing::Values(1, 2, 3, 4));

TEST(IdlePark, AnIdleApAskedToParkCountsItselfAndHalts) {
  sim::MachineConfig config = testing_support::Processors({0, 1});
  config.trace = true;
  sim::Machine machine(config);
  machine.processor(1).msrs.Define(msr::ApicBase::kNumber, kApicBaseDefault);
  Rig rig = BuildRig(machine, 2);
  auto run = machine.Run([&] {
    StartAll(rig);
    PROCESSOR_TABLE* t = rig.table;
    cpu::SharedStore8(&rig.slots[1].State, kApParked);
    while (cpu::SharedLoad8(&t->HaltedCount) == 0) cpu::Pause();
    sim::Machine::Current().Delay(10);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "") << run.waits;
  EXPECT_EQ(rig.table->HaltedCount, 1);
  EXPECT_EQ(rig.slots[1].Procedure, 0u);
  EXPECT_EQ(gRuns[1].count, 0u);
  EXPECT_EQ(machine.processor(1).state, sim::RunState::kHalted);
}

// Stands in for the role exchange's context switch: stores the BSP mark into
// the slot it runs for, as the exchange does into the target's slot, so that
// the idle loop returns from it as the former BSP would.
constinit PROCESSOR_TABLE* gExchangeTable = nullptr;
EFIAPI void MarkSlotAsExchanged(uint8_t SlotIndex, uint64_t) {
  cpu::SharedStore64(&gExchangeTable->Slots[SlotIndex].Procedure, kBspSlotMark);
}

TEST(RoleExchangeFinish, BspIndexMovesTheFormerBspSlotIsFreedAndTheLoopIdlesThere) {
  sim::Machine machine(testing_support::Processors({0, 1, 2}));
  Rig rig = BuildRig(machine, 3);
  gExchangeTable = rig.table;
  uint8_t bspIndex = 0xFF, busy = 0xFF, halted = 0xFF, formerState = 0xFF;
  uint64_t formerProcedure = 1, targetProcedure = 0;
  auto run = machine.Run([&] {
    StartAll(rig);
    PROCESSOR_TABLE* t = rig.table;
    AtomicIncrement8(&t->BusyCount);
    Dispatch(rig, 2, &MarkSlotAsExchanged, 0);
    WaitUntilZero8(&t->BusyCount);
    bspIndex = cpu::SharedLoad8(&t->BspIndex);
    formerProcedure = cpu::SharedLoad64(&rig.slots[0].Procedure);
    targetProcedure = cpu::SharedLoad64(&rig.slots[2].Procedure);
    formerState = cpu::SharedLoad8(&rig.slots[0].State);
    halted = cpu::SharedLoad8(&t->HaltedCount);
    busy = cpu::SharedLoad8(&t->BusyCount);
    // The processor now idles in slot 0 and runs what slot 0 is given.
    AtomicIncrement8(&t->BusyCount);
    Dispatch(rig, 0, &RecordRun, 0xB0);
    WaitUntilZero8(&t->BusyCount);
    WaitUntilZero64(&rig.slots[0].Procedure);
    sim::Machine::Current().Delay(10);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "") << run.waits;
  EXPECT_EQ(bspIndex, 2);
  EXPECT_EQ(formerProcedure, 0u) << "the BSP mark left the former BSP's slot";
  EXPECT_EQ(targetProcedure, kBspSlotMark);
  EXPECT_EQ(formerState, kApAwake);
  EXPECT_EQ(halted, 0);
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(gRuns[0].count, 1u);
  EXPECT_EQ(gRuns[0].index, 0) << "the loop passes its new slot index";
  EXPECT_EQ(gRuns[0].processor, 2) << "run by the processor that idled in slot 2";
  EXPECT_EQ(rig.slots[0].State, kApParked);
  EXPECT_EQ(rig.table->HaltedCount, 1);
}

}  // namespace
