// The BSP role after a role exchange: the BSP's context moves to the other
// processor, which holds the role from then on. Timer notifications run at
// seam entries of that processor (the BSP's context) only, never on the
// processor the BSP's context left, and the machine names the new holder.
#include <gtest/gtest.h>

#include <vector>

#include "platform/cpu.h"
#include "sim/exec/context.h"
#include "tests/sim/firmware/memory_events_fixture.h"

namespace sim::fw {
namespace {

using testing::ServicesFixture;

constexpr UINT64 kUnitsPerUs = 10;  // SetTimer counts 100 ns
constexpr int kStallsPerSide = 4;

struct Tick {
  int processor;
  const Context* context;
  bool afterExchange;
};

struct TickLog {
  std::vector<Tick> ticks;
  bool exchanged = false;
};

VOID EFIAPI RecordTick(EFI_EVENT /*Event*/, VOID* Context) {
  auto* log = static_cast<TickLog*>(Context);
  log->ticks.push_back(
      {Machine::Current().CurrentProcessor().index(), sim::Context::Current(), log->exchanged});
}

constinit volatile uint64_t gBspSide = 0;
constinit volatile uint64_t gApSide = 0;

class BspRoleTest : public ServicesFixture {};

TEST_F(BspRoleTest, TimerTicksAndTheBspFollowTheExchange) {
  Boot({}, ::testing_support::Processors({0, 1}));
  gBspSide = 0;
  gApSide = 0;
  TickLog log;
  const Context* bspContext = nullptr;
  const Context* apContext = nullptr;
  int bspAfter = -1;
  machine().Spawn(1, [&] {
    apContext = sim::Context::Current();
    cpu::EnableInterrupts();  // processor 1 will run the BSP's context with interrupts on
    cpu::ExchangeExecutionContext(&gApSide, &gBspSide);
    // Now on processor 0, whose interrupts are on: no tick may run here.
    for (int i = 0; i < kStallsPerSide; ++i) Machine::Current().Delay(1);
  });
  OnBsp([&] {
    bspContext = sim::Context::Current();
    EFI_EVENT timer;
    ASSERT_EQ(bs()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordTick, &log, &timer),
              EFI_SUCCESS);
    ASSERT_EQ(bs()->SetTimer(timer, TimerPeriodic, 1 * kUnitsPerUs), EFI_SUCCESS);
    for (int i = 0; i < kStallsPerSide; ++i) bs()->Stall(1);
    cpu::ExchangeExecutionContext(&gBspSide, &gApSide);
    log.exchanged = true;
    bspAfter = machine().bsp_index();
    for (int i = 0; i < kStallsPerSide; ++i) bs()->Stall(1);
    ASSERT_EQ(bs()->SetTimer(timer, TimerCancel, 0), EFI_SUCCESS);
  });
  EXPECT_EQ(bspAfter, 1);
  EXPECT_EQ(machine().bsp_index(), 1);
  EXPECT_EQ(machine().bsp().index(), 1);
  size_t before = 0, after = 0;
  for (const Tick& t : log.ticks) {
    EXPECT_EQ(t.context, bspContext) << "a tick ran on the AP's context (processor " << t.processor << ")";
    EXPECT_EQ(t.processor, t.afterExchange ? 1 : 0);
    ++(t.afterExchange ? after : before);
  }
  EXPECT_GE(before, static_cast<size_t>(kStallsPerSide) - 1);
  EXPECT_GE(after, static_cast<size_t>(kStallsPerSide) - 1) << "no tick reached the new BSP";
  EXPECT_NE(apContext, nullptr);
}

}  // namespace
}  // namespace sim::fw
