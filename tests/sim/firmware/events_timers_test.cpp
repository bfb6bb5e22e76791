// Timers on virtual time (periodic and one-shot, in 100 ns units), held
// back while the BSP's interrupts are off or the TPL is too high; Stall is
// exactly the machine's delay, also at TPL_HIGH_LEVEL; WaitForEvent wakes
// when a timer is due.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/firmware/services/event_services.h"
#include "tests/sim/firmware/events_probe.h"
#include "tests/sim/firmware/memory_events_fixture.h"

namespace sim::fw {
namespace {

using testing::kPsPerUs;
using testing::NotifyRun;
using testing::Probe;
using testing::ProbeNotify;
using testing::ServicesFixture;

// SetTimer's unit.
constexpr UINT64 kUnitsPerUs = 10;

struct TimerCase {
  std::string name;
  EFI_TIMER_DELAY type;
  UINT64 trigger;  // 100 ns units
  bool cancel;     // cancelled right after it was set
  uint64_t stepUs;
  int steps;
  std::vector<uint64_t> firesAtUs;  // after SetTimer
};
// Parameters print as their case name.
void PrintTo(const TimerCase& c, std::ostream* os) {
  *os << c.name;
}

class TimerTest : public ServicesFixture, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TimerTest, SignalsOnVirtualTime) {
  const TimerCase& c = GetParam();
  std::vector<NotifyRun> log;
  Probe probe{"timer", &log};
  uint64_t start = 0;
  OnBsp([&] {
    EFI_EVENT timer;
    ASSERT_EQ(bs()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeNotify, &probe, &timer),
              EFI_SUCCESS);
    ASSERT_EQ(bs()->SetTimer(timer, c.type, c.trigger), EFI_SUCCESS);
    start = Now();
    if (c.cancel) {
      ASSERT_EQ(bs()->SetTimer(timer, TimerCancel, 0), EFI_SUCCESS);
    }
    for (int i = 0; i < c.steps; ++i) bs()->Stall(c.stepUs);
  });
  std::vector<uint64_t> firedAt;
  for (const NotifyRun& r : log) {
    EXPECT_EQ(r.tpl, TPL_CALLBACK);
    firedAt.push_back((r.timePs - start) / kPsPerUs);
  }
  EXPECT_EQ(firedAt, c.firesAtUs);
}

INSTANTIATE_TEST_SUITE_P(
    Timers, TimerTest,
    ::testing::Values(
        TimerCase{"periodic_1us", TimerPeriodic, 1 * kUnitsPerUs, false, 1, 5, {1, 2, 3, 4, 5}},
        TimerCase{"periodic_3us", TimerPeriodic, 3 * kUnitsPerUs, false, 1, 10, {3, 6, 9}},
        // A period missed several times over is signalled once per look.
        TimerCase{"periodic_1us_seen_every_10us", TimerPeriodic, 1 * kUnitsPerUs, false, 10, 3, {10, 20, 30}},
        TimerCase{"one_shot_2_5us", TimerRelative, 25, false, 1, 10, {3}},
        TimerCase{"one_shot_now", TimerRelative, 0, false, 1, 3, {1}},
        TimerCase{"one_shot_beyond_the_run", TimerRelative, 100 * kUnitsPerUs, false, 10, 9, {}},
        TimerCase{"periodic_cancelled", TimerPeriodic, 1 * kUnitsPerUs, true, 1, 5, {}}),
    [](const ::testing::TestParamInfo<TimerCase>& info) { return info.param.name; });

struct HoldCase {
  std::string name;
  bool interruptsOff;  // else the TPL is raised to `tpl`
  EFI_TPL tpl;
  // When it runs after the hold ends (after SetTimer, in us): during the
  // release itself, or only at the next seam entry.
  bool runsAtRelease;
  uint64_t runsAtUs;
};
// Parameters print as their case name.
void PrintTo(const HoldCase& c, std::ostream* os) {
  *os << c.name;
}

class TimerHoldTest : public ServicesFixture, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(TimerHoldTest, NotWhileInterruptsAreOffOrTheTplIsTooHigh) {
  const HoldCase& c = GetParam();
  std::vector<NotifyRun> log;
  Probe probe{"timer", &log};
  uint64_t start = 0;
  size_t runsWhileHeld = 0, runsAtRelease = 0;
  OnBsp([&] {
    EFI_EVENT timer;
    ASSERT_EQ(bs()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeNotify, &probe, &timer),
              EFI_SUCCESS);
    EFI_TPL old = TPL_APPLICATION;
    if (c.interruptsOff) {
      machine().bsp().system.interruptFlag = false;
    } else {
      old = bs()->RaiseTPL(c.tpl);
    }
    ASSERT_EQ(bs()->SetTimer(timer, TimerRelative, 1 * kUnitsPerUs), EFI_SUCCESS);
    start = Now();
    bs()->Stall(5);
    runsWhileHeld = log.size();
    if (c.interruptsOff) {
      machine().bsp().system.interruptFlag = true;
    } else {
      bs()->RestoreTPL(old);
    }
    runsAtRelease = log.size();
    bs()->Stall(1);
  });
  EXPECT_EQ(runsWhileHeld, 0u);
  EXPECT_EQ(runsAtRelease, c.runsAtRelease ? 1u : 0u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ((log[0].timePs - start) / kPsPerUs, c.runsAtUs);
}

INSTANTIATE_TEST_SUITE_P(Timers, TimerHoldTest,
                         ::testing::Values(HoldCase{"interrupts_off", true, TPL_APPLICATION, false, 6},
                                           // Signalled by the tick during the stall, run when the
                                           // TPL drops.
                                           HoldCase{"tpl_at_the_events_own", false, TPL_CALLBACK, true, 5},
                                           HoldCase{"tpl_notify", false, TPL_NOTIFY, true, 5},
                                           // TPL_HIGH_LEVEL also turns interrupts off: no tick
                                           // until the next seam entry after it.
                                           HoldCase{"tpl_high", false, TPL_HIGH_LEVEL, false, 6}),
                         [](const ::testing::TestParamInfo<HoldCase>& info) { return info.param.name; });

class TimerTickTest : public ServicesFixture, public ::testing::WithParamInterface<int> {};

TEST_P(TimerTickTest, TicksOnlyAtTheBspsSeamEntries) {
  // The timer is set and waited for by one processor; only the BSP's own
  // seam entries deliver the tick.
  const int waiter = GetParam();
  Boot({}, testing_support::Processors({0, 1}));
  std::vector<NotifyRun> log;
  Probe probe{"timer", &log};
  int stalls = 0;
  auto body = [&] {
    EFI_EVENT timer;
    ASSERT_EQ(bs()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeNotify, &probe, &timer),
              EFI_SUCCESS);
    ASSERT_EQ(bs()->SetTimer(timer, TimerPeriodic, 1 * kUnitsPerUs), EFI_SUCCESS);
    for (int i = 0; i < 4; ++i, ++stalls) bs()->Stall(1);
  };
  if (waiter != machine().bsp_index()) machine().Spawn(waiter, body);
  OnBsp([&] {
    if (waiter == machine().bsp_index()) body();
  });
  EXPECT_EQ(stalls, 4);
  EXPECT_EQ(log.size(), waiter == machine().bsp_index() ? 4u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Timers, TimerTickTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "on_the_bsp" : "on_an_ap");
                         });

class StallTest : public ServicesFixture {};

TEST_F(StallTest, IsExactlyTheMachinesDelayAtAnyTpl) {
  struct Case {
    uint64_t us;
    EFI_TPL tpl;
  };
  const std::vector<Case> cases = {{0, TPL_APPLICATION},   {1, TPL_APPLICATION},    {10, TPL_NOTIFY},
                                   {3000, TPL_HIGH_LEVEL}, {10000, TPL_HIGH_LEVEL}, {200, TPL_CALLBACK}};
  std::vector<uint64_t> elapsed;
  OnBsp([&] {
    for (const Case& c : cases) {
      const EFI_TPL old = c.tpl != TPL_APPLICATION ? bs()->RaiseTPL(c.tpl) : TPL_APPLICATION;
      const uint64_t before = Now();
      ASSERT_EQ(bs()->Stall(c.us), EFI_SUCCESS);
      elapsed.push_back(Now() - before);
      if (c.tpl != TPL_APPLICATION) bs()->RestoreTPL(old);
    }
  });
  ASSERT_EQ(elapsed.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(elapsed[i], cases[i].us * kPsPerUs) << cases[i].us;
}

class WaitForEventTest : public ServicesFixture {};

TEST_F(WaitForEventTest, ReturnsTheIndexOfTheFirstSignalledEventWhenItsTimerIsDue) {
  EFI_STATUS status = EFI_NOT_READY;
  UINTN index = 99;
  uint64_t waited = 0;
  OnBsp([&] {
    EFI_EVENT events[2];
    ASSERT_EQ(bs()->CreateEvent(0, 0, nullptr, nullptr, &events[0]), EFI_SUCCESS);
    ASSERT_EQ(bs()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &events[1]), EFI_SUCCESS);
    ASSERT_EQ(bs()->SetTimer(events[1], TimerRelative, 35), EFI_SUCCESS);
    const uint64_t before = Now();
    status = bs()->WaitForEvent(2, events, &index);
    waited = Now() - before;
    // The wait consumed the signal.
    EXPECT_EQ(bs()->CheckEvent(events[1]), EFI_NOT_READY);
  });
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(index, 1u);
  // Due at 3.5 us; the wait looks again at the first whole microsecond after.
  EXPECT_EQ(waited, 4 * kPsPerUs);
}

TEST_F(WaitForEventTest, RefusesAboveApplicationLevelAndForNotifySignalEvents) {
  std::vector<NotifyRun> log;
  Probe probe{"signal", &log};
  EFI_STATUS raised = EFI_SUCCESS, notifyEvent = EFI_SUCCESS;
  UINTN index = 99;
  OnBsp([&] {
    EFI_EVENT plain, signal;
    ASSERT_EQ(bs()->CreateEvent(0, 0, nullptr, nullptr, &plain), EFI_SUCCESS);
    ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeNotify, &probe, &signal), EFI_SUCCESS);
    const EFI_TPL old = bs()->RaiseTPL(TPL_CALLBACK);
    raised = bs()->WaitForEvent(1, &plain, &index);
    bs()->RestoreTPL(old);
    notifyEvent = bs()->WaitForEvent(1, &signal, &index);
  });
  EXPECT_EQ(raised, EFI_UNSUPPORTED);
  EXPECT_EQ(notifyEvent, EFI_INVALID_PARAMETER);
  EXPECT_EQ(index, 0u);
}

}  // namespace
}  // namespace sim::fw
