// The application processors' machine code executed in the emulator: a
// start-up IPI runs the driver's trampoline from 0x1000 into long mode and
// ApInitialEntry, which reports the APIC ID through an AP_ID_ENTRY, waits
// for its slot, switches to the slot's stack and enters the idle loop; the
// idle loop runs a procedure and parks; ApRestartEntry brings a parked
// processor back into its slot.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mp/spin.h"
#include "sim/memory/arena.h"
#include "tests/mp/ap_startup_rig.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace {

using namespace mp_test;

// Checks what the AP code leaves in the table, the slots, the registers and the trace. In each
// test BuildRig prepares memory, the lambda given to machine.Run acts as the boot processor, and
// the expectations follow once the run is known to have completed. The parameterised test takes
// several boards from wake to park; the next one pauses between check-in and slot assignment; the
// last parks the APs and then restarts one, so its counts include both passes.
constexpr uint64_t kCr4SseBits = cr::Cr4().set_osfxsr(true).set_osxmmexcpt(true).value();
// Slot i gets this plus i, for example 0xA5A5000000000003 for slot 3. The high bits reveal an
// argument cut to 32 bits, the low ones an argument meant for another slot.
constexpr uint64_t kArgumentBase = 0xA5A5000000000000;
// What the entry routine leaves below the slot's StackTop at the call: the
// home space and the return address.
constexpr uint64_t kHandOverDepth = AP_CALL_HOME_SPACE + sizeof(uint64_t);

uint64_t Address(const void* p) {
  return reinterpret_cast<uint64_t>(p);
}

bool TraceHas(const sim::Machine& machine, int processor, const std::string& text) {
  // The spaces on both sides keep cpu1 from matching cpu10 to cpu15.
  const std::string who = " cpu" + std::to_string(processor) + " ";
  for (const std::string& line : machine.trace()) {
    if (line.find(who) != std::string::npos && line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Lower case without padding, as the trace texts must match character for character. The longest
// result is 18 characters and the terminator.
std::string Hex(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

struct StartCase {
  const char* name;
  std::vector<uint8_t> apicIds;  // by machine processor index
  // An index into apicIds, not an APIC ID: with {2, 0, 3, 1} and bsp 0 the boot processor has APIC
  // ID 2 and ends up in slot 2.
  int bsp;
  bool haltLoopCopy;  // the table's HaltLoop points at a copy; else null
};
void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name;
}

// Starts every AP, gives out the slots, dispatches RecordRun to every AP
// slot and waits until all have parked.
WakeCounts StartDispatchAndPark(const Rig& rig) {
  const WakeCounts counts = StartAll(rig);
  PROCESSOR_TABLE* t = rig.table;
  // Set before the first dispatch, because a fast AP may finish while later slots are still being
  // filled and its decrement would be overwritten.
  cpu::SharedStore8(&t->BusyCount, static_cast<uint8_t>(rig.processors - 1));
  for (int i = 0; i < rig.processors; ++i) {
    if (i != t->BspIndex) Dispatch(rig, i, &RecordRun, kArgumentBase + i);
  }
  // The three waits follow the APs' progress: procedures finished, then APs counted as halted,
  // then time to reach the hlt itself.
  WaitUntilZero8(&t->BusyCount);
  while (cpu::SharedLoad8(&t->HaltedCount) < rig.processors - 1) cpu::Pause();
  SettleIntoHaltLoops(rig);
  return counts;
}

class ApStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(ApStart, EachApReportsTakesItsSlotAndStackRunsItsProcedureAndParks) {
  const StartCase& c = GetParam();
  const int n = static_cast<int>(c.apicIds.size());
  sim::MachineConfig config = testing_support::Processors(c.apicIds, c.bsp);
  // Needed by the TraceHas checks at the end of the loop, and set before the machine is built from
  // the config.
  config.trace = true;
  sim::Machine machine(config);
  Rig rig = BuildRig(machine, n);
  // With HaltLoop null the APs park in the image's own loop, so that is the address expected
  // unless a copy is made.
  uint64_t haltLoop = Address(ApHaltLoop);
  if (c.haltLoopCopy) {
    auto* copy = static_cast<uint8_t*>(sim::Arena::Get().AllocatePool(ApHaltLoopEnd - ApHaltLoop));
    std::memcpy(copy, ApHaltLoop, ApHaltLoopEnd - ApHaltLoop);
    // Must be set before the run, since the APs look for the loop when they park.
    rig.table->HaltLoop = copy;
    haltLoop = Address(copy);
  }
  WakeCounts counts;
  auto run = machine.Run([&] { counts = StartDispatchAndPark(rig); });
  // A run that ended early leaves half-made state, so nothing below is checked then.
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "") << run.waits;

  EXPECT_EQ(counts.started, static_cast<uint32_t>(n - 1));
  EXPECT_EQ(counts.arrived, static_cast<uint32_t>(n - 1));
  // Every AP took exactly one entry by the exchange and wrote its ID there.
  std::set<uint32_t> reported, expected;
  // Entry 0 belongs to the BSP. Which AP took which entry depends on timing, so sets are compared;
  // an ID reported twice would make the set smaller and fail.
  for (int i = 1; i < n; ++i) reported.insert(static_cast<uint32_t>(rig.ids[i].ApicId));
  for (int i = 0; i < n; ++i) {
    if (i != c.bsp) expected.insert(c.apicIds[i]);
  }
  EXPECT_EQ(reported, expected);
  EXPECT_EQ(rig.table->CheckInCount, 0);
  EXPECT_EQ(rig.table->HaltedCount, n - 1);
  EXPECT_EQ(rig.table->BusyCount, 0);

  for (int k = 0; k < n; ++k) {
    if (k == c.bsp) continue;
    SCOPED_TRACE("processor " + std::to_string(k));
    // k counts the machine's processors while slots follow APIC ID order, so the slot has to be
    // looked up.
    const int slot = SlotOf(rig, c.apicIds[k]);
    ASSERT_GE(slot, 0) << "the AP stored its APIC ID into its slot";
    const AP_SLOT& s = rig.slots[slot];
    const HandOver& h = gHandOvers[slot];
    EXPECT_EQ(h.count, 1u);
    EXPECT_EQ(h.processor, k);
    EXPECT_EQ(h.table, Address(rig.table));
    EXPECT_EQ(h.slot, Address(&s));
    EXPECT_EQ(h.index, static_cast<uint64_t>(slot));
    EXPECT_EQ(h.rsp, s.StackTop - kHandOverDepth) << "the idle loop runs on the slot's stack";
    // The stack is aligned before the call, which then pushes an 8-byte return address; with the
    // x64 convention's 16-byte alignment the remainder is 8.
    EXPECT_EQ(h.rsp % AP_STACK_ALIGNMENT, AP_STACK_ALIGNMENT - sizeof(uint64_t));
    // The two bounds place the call inside the initial entry's code. They rely on ApRestartEntry
    // following ApInitialEntry in memory.
    EXPECT_GT(h.returnAddress, Address(ApInitialEntry));
    EXPECT_LT(h.returnAddress, Address(ApRestartEntry));
    // Masked, so other CR4 bits may have any value.
    EXPECT_EQ(h.cr4 & kCr4SseBits, kCr4SseBits);
    EXPECT_EQ(machine.processor(k).system.segments.cs, AP_CODE64_SELECTOR);
    EXPECT_EQ(machine.processor(k).system.segments.ds, AP_DATA_SELECTOR);
    // Packed pseudo-descriptors: compare copies of their fields.
    const uint64_t gdtBase = machine.processor(k).system.gdtr.base;
    const uint64_t expectedGdtBase = rig.gdtr.base;
    EXPECT_EQ(gdtBase, expectedGdtBase) << "the BSP's GDT from the mailbox";

    const ProcedureRun& r = gRuns[slot];
    EXPECT_EQ(r.count, 1u);
    EXPECT_EQ(r.index, slot);
    EXPECT_EQ(r.argument, kArgumentBase + slot);
    EXPECT_EQ(r.processor, k);
    EXPECT_EQ(s.State, kApParked);
    EXPECT_EQ(s.Procedure, 0u);
    EXPECT_EQ(machine.processor(k).state, sim::RunState::kHalted);
    EXPECT_TRUE(TraceHas(machine, k, "park in halt loop at " + Hex(haltLoop)));
    // The hlt sits two bytes into the loop: for a loop at 0x7000 the trace must name 0x7002. A
    // change to the code ahead of it moves this offset.
    EXPECT_TRUE(TraceHas(machine, k, "hlt at " + Hex(haltLoop + 2))) << "halted inside the halt loop";
  }
  const int bspSlot = SlotOf(rig, c.apicIds[c.bsp]);
  EXPECT_EQ(rig.table->BspIndex, bspSlot);
  EXPECT_EQ(rig.slots[bspSlot].Procedure, kBspSlotMark);
  // Together with the mark above this shows that the BSP's slot was never treated as an AP's.
  EXPECT_EQ(gRuns[bspSlot].count, 0u);
}

// The boards range from one AP to all sixteen slots, with IDs that differ from slot numbers and a
// BSP that is not in slot 0. The halt loop's copy is used in two of the four.
INSTANTIATE_TEST_SUITE_P(Boards, ApStart,
                         ::testing::Values(StartCase{"OneAp", {0, 1}, 0, false},
                                           StartCase{"ApicIdGaps", {0, 2, 4, 6}, 0, true},
                                           StartCase{"BspInTheMiddle", {2, 0, 3, 1}, 0, false},
                                           StartCase{"SixteenProcessors",
                                                     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                                     0,
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ApInitialEntry, WaitsWithoutAStackUntilItsSlotIsAssigned) {
  sim::Machine machine(testing_support::Processors({0, 1}));
  Rig rig = BuildRig(machine, 2);
  constexpr uint64_t kLongAfterUs = 500;
  // Both start values would fail the expectations, so these pass only if the lambda really took
  // its samples.
  uint32_t handOversBeforeAssignment = 1;
  sim::RunState stateWhileWaiting = sim::RunState::kHalted;
  auto run = machine.Run([&] {
    WakeAndCheckIn(rig);
    // Gives an AP that does not wait ample time to hand over before the sample.
    sim::Machine::Current().Delay(kLongAfterUs);
    handOversBeforeAssignment = cpu::SharedLoad32(&gHandOverCount);
    stateWhileWaiting = machine.processor(1).state;
    // Lets the AP go on, which shows that it was waiting and not stuck.
    AssignSlots(rig);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "") << run.waits;
  EXPECT_EQ(handOversBeforeAssignment, 0u);
  EXPECT_EQ(stateWhileWaiting, sim::RunState::kRunning) << "spinning on SlotIndex";
  // With IDs 0 and 1 the AP sorts into slot 1.
  EXPECT_EQ(gHandOvers[1].count, 1u);
  EXPECT_EQ(gHandOvers[1].rsp, rig.slots[1].StackTop - kHandOverDepth);
}

constinit volatile uint32_t gStaleRuns = 0;
EFIAPI void StaleProcedure(uint8_t, uint64_t) {
  cpu::LockedIncrement32(&gStaleRuns);
}

TEST(ApRestart, ParkedApComesBackIntoItsSlotWithTheDriverIdtAndRunsAgain) {
  const std::vector<uint8_t> ids{0, 5, 9};
  sim::Machine machine(testing_support::Processors(ids));
  Rig rig = BuildRig(machine, static_cast<int>(ids.size()));
  gStaleRuns = 0;
  constexpr uint8_t kTarget = 9;
  // This and the next values are ones the checks reject, so a sample that was never taken cannot
  // pass.
  int slot = -1;
  uint32_t started = 0, haltedAtArrival = 0;
  uint8_t stateAtArrival = 0xFF;
  uint64_t procedureAtArrival = 1;
  auto run = machine.Run([&] {
    StartDispatchAndPark(rig);
    PROCESSOR_TABLE* t = rig.table;
    slot = SlotOf(rig, kTarget);
    // A stale procedure left in the slot must not run: the restart clears it.
    cpu::SharedStore64(&rig.slots[slot].Procedure, reinterpret_cast<uint64_t>(&StaleProcedure));
    // For a restart StartParameter carries the slot's number, not an entry's address as in the
    // hand-out. It must be stored before the wake.
    cpu::SharedStore64(&t->StartParameter, static_cast<uint64_t>(slot));
    // Filled again to switch the entry address and to zero both counts; the first start left two
    // arrivals.
    FillMailbox(rig, ApRestartEntry);
    WakeOne(kTarget);
    while (ArrivedCount() != 1) cpu::Pause();
    // The samples are taken between arrival and dispatch, because running and parking again
    // changes these fields.
    started = StartedCount();
    stateAtArrival = cpu::SharedLoad8(&rig.slots[slot].State);
    haltedAtArrival = cpu::SharedLoad8(&t->HaltedCount);
    procedureAtArrival = cpu::SharedLoad64(&rig.slots[slot].Procedure);

    // One AP is dispatched this time, so one decrement ends the wait.
    cpu::SharedStore8(&t->BusyCount, 1);
    Dispatch(rig, slot, &RecordRun, 0x77);
    WaitUntilZero8(&t->BusyCount);
    while (cpu::SharedLoad8(&t->HaltedCount) < 2) cpu::Pause();
    SettleIntoHaltLoops(rig);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "") << run.waits;
  ASSERT_GE(slot, 0);
  EXPECT_EQ(started, 2u) << "the trampoline's count plus the restart entry's";
  EXPECT_EQ(stateAtArrival, kApAwake);
  // Two APs were parked and the restarted one took itself off the count; the loop above waited for
  // it to return to 2.
  EXPECT_EQ(haltedAtArrival, 1u);
  EXPECT_EQ(procedureAtArrival, 0u);
  EXPECT_EQ(gStaleRuns, 0u);

  const int k = 2;  // the machine's processor with APIC ID 9
  const HandOver& h = gHandOvers[slot];
  // The records are not cleared between the two starts, so this is the first hand-over plus the
  // one after the restart.
  EXPECT_EQ(h.count, 2u);
  EXPECT_EQ(h.processor, k);
  EXPECT_EQ(h.index, static_cast<uint64_t>(slot));
  // The restart begins again at the top of the same stack.
  EXPECT_EQ(h.rsp, rig.slots[slot].StackTop - kHandOverDepth);
  EXPECT_GT(h.returnAddress, Address(ApInitialEntry));
  EXPECT_LT(h.returnAddress, Address(ApRestartEntry)) << "both entries share the call";
  // Packed pseudo-descriptors: compare copies of their fields.
  const uint64_t idtBase = machine.processor(k).system.idtr.base, expectedBase = rig.idtr->base;
  const uint16_t idtLimit = machine.processor(k).system.idtr.limit, expectedLimit = rig.idtr->limit;
  EXPECT_EQ(idtBase, expectedBase);
  EXPECT_EQ(idtLimit, expectedLimit);
  EXPECT_EQ(machine.processor(k).system.cr4 & kCr4SseBits, kCr4SseBits)
      << "INIT cleared CR4; the entry set it";
  // One run from the first dispatch and one after the restart; the argument below is the later
  // one.
  EXPECT_EQ(gRuns[slot].count, 2u);
  EXPECT_EQ(gRuns[slot].argument, 0x77u);
  EXPECT_EQ(rig.slots[slot].ApicId, kTarget) << "the restart leaves the slot's APIC ID";
  EXPECT_EQ(rig.slots[slot].State, kApParked);
  EXPECT_EQ(machine.processor(k).state, sim::RunState::kHalted);
  const int other = SlotOf(rig, 5);
  EXPECT_EQ(gHandOvers[other].count, 1u) << "the other AP stayed parked";
}

}  // namespace
