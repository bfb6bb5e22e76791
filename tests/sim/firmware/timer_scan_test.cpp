// The timer code's work follows the armed timers alone: many events made
// and closed before (or alongside) one periodic timer add nothing to what
// each firing costs, counted as the armed timers the code looks at.
#include <gtest/gtest.h>

#include <vector>

#include "sim/firmware/services/event_state.h"
#include "tests/sim/firmware/memory_events_fixture.h"

namespace sim::fw {
namespace {

using testing::ServicesFixture;

constexpr UINT64 kPeriodUnits = 1000;  // 100 us in 100 ns units
constexpr uint64_t kPeriodUs = 100;
constexpr int kFirings = 50;

EFIAPI void CountFiring(EFI_EVENT, VOID* context) {
  ++*static_cast<int*>(context);
}

struct ScanCase {
  int deadEvents;  // created and closed
  int idleEvents;  // created, never armed, left open
  int idleTimers;  // timer events armed once and cancelled
};

class TimerScan : public ServicesFixture {
 protected:
  // The timer visits of kFirings firings of one periodic timer, with the
  // case's other events around it.
  uint64_t VisitsFor(const ScanCase& c, int* fired) {
    uint64_t visits = 0;
    OnBsp([&] {
      EventServicesImpl& events = CurrentEvents();
      std::vector<EFI_EVENT> made;
      for (int i = 0; i < c.deadEvents + c.idleEvents + c.idleTimers; ++i) {
        EFI_EVENT e = nullptr;
        ASSERT_EQ(bs()->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &e), EFI_SUCCESS);
        made.push_back(e);
      }
      for (int i = 0; i < c.deadEvents; ++i) ASSERT_EQ(bs()->CloseEvent(made[i]), EFI_SUCCESS);
      for (int i = 0; i < c.idleTimers; ++i) {
        EFI_EVENT t = made[c.deadEvents + c.idleEvents + i];
        ASSERT_EQ(bs()->SetTimer(t, TimerRelative, kPeriodUnits), EFI_SUCCESS);
        ASSERT_EQ(bs()->SetTimer(t, TimerCancel, 0), EFI_SUCCESS);
      }
      EFI_EVENT periodic = nullptr;
      ASSERT_EQ(bs()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountFiring, fired, &periodic),
                EFI_SUCCESS);
      const uint64_t before = events.timer_visits();
      ASSERT_EQ(bs()->SetTimer(periodic, TimerPeriodic, kPeriodUnits), EFI_SUCCESS);
      for (int i = 0; i < kFirings; ++i) bs()->Stall(kPeriodUs);
      visits = events.timer_visits() - before;
    });
    return visits;
  }
};

TEST_F(TimerScan, WorkPerFiringIsTheLiveTimersNotEveryEventEverMade) {
  int firedAlone = 0;
  const uint64_t alone = VisitsFor({0, 0, 0}, &firedAlone);
  ASSERT_EQ(firedAlone, kFirings);
  EXPECT_EQ(alone, static_cast<uint64_t>(kFirings)) << "one look at the one armed timer per firing";
  for (const ScanCase& c :
       {ScanCase{5000, 0, 0}, ScanCase{0, 5000, 0}, ScanCase{0, 0, 5000}, ScanCase{2000, 2000, 2000}}) {
    TearDown();
    int fired = 0;
    EXPECT_EQ(VisitsFor(c, &fired), alone)
        << c.deadEvents << " closed, " << c.idleEvents << " idle, " << c.idleTimers << " cancelled";
    EXPECT_EQ(fired, kFirings);
  }
}

}  // namespace
}  // namespace sim::fw
