// The role exchange on processors started by the driver's start-up: the
// caller continues on the target with the BSP mark, BspIndex and the stack
// tops moved and the role procedure run on both; the edge cases that change
// nothing; a target still running a non-blocking procedure; the interrupt
// state on both sides.
#include <gtest/gtest.h>

#include <string>

#include "mp/bsp_role.h"
#include "mp/dispatch.h"
#include "mp/startup.h"
#include "platform/msr.h"
#include "tests/mp/engine_platform.h"
#include "tests/mp/engine_procedures.h"

namespace engine_test {
namespace {

// Each test builds the processor table on the simulated BSP, calls ExchangeBspRole there and
// checks the table, the results and the BSP flags once the run has ended. The lambda given to
// OnBsp may finish on another processor than it began on, so it samples the current processor
// itself and hands the values out through captured locals. WithApicBase has to come before the
// run, because the flag checks read the MSR it defines.
constexpr uint64_t kApicBaseBsp = 0xFEE00900;  // base page, global enable, BSP flag
constexpr uint64_t kApicBaseAp = 0xFEE00800;

// Only processor 0 starts with the BSP flag, bit 8, which is the whole difference between the two
// values above.
EnginePlatform& WithApicBase(EnginePlatform& platform) {
  for (int p = 0; p < platform.machine().processor_count(); ++p)
    platform.machine().processor(p).msrs.Define(msr::ApicBase::kNumber, p == 0 ? kApicBaseBsp : kApicBaseAp);
  return platform;
}

// Reads the simulated register from outside the run; one that holds no value counts as 0, so its
// flag is clear.
bool BspFlag(EnginePlatform& platform, int processor) {
  return msr::ApicBase(platform.machine().processor(processor).msrs.Peek(msr::ApicBase::kNumber).value_or(0))
      .bsp();
}

struct ExchangeCase {
  const char* name;
  bool interruptsOn;
};
void PrintTo(const ExchangeCase& c, std::ostream* os) {
  *os << c.name;
}

class BspRoleExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(BspRoleExchange, TheCallerContinuesOnTheTargetWhichHoldsTheRole) {
  const ExchangeCase& c = GetParam();
  EnginePlatform platform(Board({0, 1, 2, 3}));
  WithApicBase(platform);
  // The start values differ from the expected ones, so a lambda that stops early cannot pass:
  // interruptsAfter, for example, starts at 2 where only 0 or 1 is expected.
  DISPATCH_RESULT result = DISPATCH_RESULT::kBusy;
  int continuedOn = -1;
  uint64_t bspStack = 1, targetStack = 1;
  uint32_t interruptsAfter = 2;
  platform.OnBsp([&] {
    BuildProcessorTable();
    PROCESSOR_TABLE* t = mProcessorTable;
    // The target has to be awake again first; left parked, it makes the exchange answer kNotAwake,
    // as the TargetParked case below shows.
    RewakeAp(t, 2);
    // Both tops are read before the exchange, since afterwards each slot holds the other's value.
    bspStack = t->Slots[0].StackTop;
    targetStack = t->Slots[2].StackTop;
    // Only the off case sets the state; the other relies on interrupts being on when the lambda
    // starts.
    if (!c.interruptsOn) cpu::DisableInterrupts();
    result = ExchangeBspRole(t, 2, &SetBspRole, 2);
    // From here the same lambda runs on processor 2.
    continuedOn = sim::Machine::Current().CurrentProcessor().index();
    interruptsAfter = cpu::GetInterruptState();
  });
  PROCESSOR_TABLE* t = mProcessorTable;
  EXPECT_EQ(result, DISPATCH_RESULT::kDispatched);
  EXPECT_EQ(continuedOn, 2);
  EXPECT_EQ(t->BspIndex, 2);
  EXPECT_EQ(t->Slots[2].Procedure, kBspSlotMark);
  EXPECT_EQ(t->Slots[0].Procedure, 0u);
  EXPECT_EQ(t->Slots[0].State, kApAwake) << "the former BSP idles in its own slot";
  EXPECT_EQ(t->Slots[0].StackTop, targetStack);
  EXPECT_EQ(t->Slots[2].StackTop, bspStack);
  EXPECT_EQ(t->BusyCount, 0);
  EXPECT_TRUE(BspFlag(platform, 2));
  EXPECT_FALSE(BspFlag(platform, 0));
  EXPECT_EQ(interruptsAfter, c.interruptsOn ? 1u : 0u) << "the caller's state on the new BSP";
  // Unlike the caller's own state, which follows it to processor 2, this is expected in both
  // cases.
  EXPECT_FALSE(platform.machine().processor(0).system.interruptFlag) << "off on the former BSP";
}

INSTANTIATE_TEST_SUITE_P(Callers, BspRoleExchange,
                         ::testing::Values(ExchangeCase{"InterruptsOn", true},
                                           ExchangeCase{"InterruptsOff", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  uint8_t target;
  // Restarts slot 2 whatever the target is, so in the two index cases a parked AP 2 cannot be the
  // cause of the refusal.
  bool restartTarget;
  DISPATCH_RESULT result;
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class ExchangeRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ExchangeRefused, NothingChanges) {
  const RefusedCase& c = GetParam();
  EnginePlatform platform(Board({0, 1, 2, 3}));
  WithApicBase(platform);
  // Starts as the one answer no case expects.
  DISPATCH_RESULT result = DISPATCH_RESULT::kDispatched;
  int continuedOn = -1;
  uint64_t stacks[4] = {};
  platform.OnBsp([&] {
    BuildProcessorTable();
    if (c.restartTarget) RewakeAp(mProcessorTable, 2);
    for (int i = 0; i < 4; ++i) stacks[i] = mProcessorTable->Slots[i].StackTop;
    result = ExchangeBspRole(mProcessorTable, c.target, &SetBspRole, c.target);
    continuedOn = sim::Machine::Current().CurrentProcessor().index();
  });
  PROCESSOR_TABLE* t = mProcessorTable;
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(continuedOn, 0);
  EXPECT_EQ(t->BspIndex, 0);
  EXPECT_EQ(t->Slots[0].Procedure, kBspSlotMark);
  // All four slots are compared, so a swap undone only in part would show up too.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t->Slots[i].StackTop, stacks[i]);
  EXPECT_TRUE(BspFlag(platform, 0));
  EXPECT_EQ(t->BusyCount, 0);
}

// Four processors fill slots 0 to 3, which makes 4 the first index out of range; the BSP's own
// slot gets the same answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeRefused,
    ::testing::Values(RefusedCase{"TargetIsTheBsp", 0, true, DISPATCH_RESULT::kIndexOutOfRange},
                      RefusedCase{"TargetOutOfRange", 4, true, DISPATCH_RESULT::kIndexOutOfRange},
                      RefusedCase{"TargetParked", 2, false, DISPATCH_RESULT::kNotAwake}),
    [](const auto& info) { return std::string(info.param.name); });

// A target still running a non-blocking procedure: the exchange waits for
// it, finds the target parked at its end and refuses, instead of handing
// the role procedure to a processor in its halt loop. Restarted, the target
// takes the role.
TEST(ExchangeBusyTarget, WaitsThenRefusesAParkedTargetAndSucceedsAfterARestart) {
  EnginePlatform platform(Board({0, 1, 2, 3}));
  WithApicBase(platform);
  gBusyUs = 500;
  DISPATCH_RESULT first = DISPATCH_RESULT::kDispatched, second = DISPATCH_RESULT::kBusy;
  bool bspFlagBetween = false;
  int continuedOn = -1;
  platform.OnBsp([&] {
    BuildProcessorTable();
    PROCESSOR_TABLE* t = mProcessorTable;
    // Does not wait for the procedures, so the exchange below meets a target with up to 500 us of
    // work left.
    RunOnAllProcessors(t, false, false, &BusyFor, 0);
    first = ExchangeBspRole(t, 2, &SetBspRole, 2);
    // Sampled between the two exchanges, because the second one moves the flag and would hide a
    // change made by the first.
    bspFlagBetween = msr::ApicBase::Read().bsp();
    // The first exchange left the target parked, so it needs a restart before it can take the
    // role.
    RewakeAp(t, 2);
    second = ExchangeBspRole(t, 2, &SetBspRole, 2);
    continuedOn = sim::Machine::Current().CurrentProcessor().index();
  });
  EXPECT_EQ(first, DISPATCH_RESULT::kNotAwake);
  EXPECT_TRUE(bspFlagBetween) << "the role procedure did not run on the BSP";
  EXPECT_NE(gBusyEndTsc[2], 0u) << "the target's procedure ran to its end";
  EXPECT_EQ(second, DISPATCH_RESULT::kDispatched);
  EXPECT_EQ(continuedOn, 2);
  EXPECT_EQ(mProcessorTable->BspIndex, 2);
}

}  // namespace
}  // namespace engine_test
