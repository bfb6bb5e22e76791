// Task priorities and the notification queue: notify functions run when the
// TPL drops below theirs (at once when the signaller is already lower),
// highest TPL first and in signalling order within one, each at its own TPL;
// TPL_HIGH_LEVEL holds interrupts off; closed events never run; raising
// downwards or restoring upwards ends the run.
#include <gtest/gtest.h>

#include "platform/cpu.h"

#include <ostream>
#include <string>
#include <vector>

#include "sim/firmware/services/event_services.h"
#include "tests/sim/firmware/events_probe.h"
#include "tests/sim/firmware/memory_events_fixture.h"

namespace sim::fw {
namespace {

using testing::Names;
using testing::NotifyRun;
using testing::Probe;
using testing::ProbeNotify;
using testing::ServicesFixture;

using Strings = std::vector<std::string>;

// Signals events on the simulated BSP at chosen TPLs and checks which notify functions ran, in
// what order and at which level. Each event that should leave a trace gets a Probe as its context,
// and ProbeNotify appends a NotifyRun to a log shared by the probes of one test. The log only
// grows, so a test copies Names(log) between steps to see what each TPL change released. Most
// bodies run through OnBsp, which leaves their results in locals that are compared afterwards. The
// misuse cases use Run instead, because they expect a fault and need its RunResult.
class TplTest : public ServicesFixture {};

// One path from a raised TPL back to TPL_APPLICATION, with the notifications expected at each
// stage.
struct QueueCase {
  std::string name;
  EFI_TPL raised;        // the TPL while the four events are signalled
  EFI_TPL intermediate;  // restored to this first (== raised: no intermediate step)
  // Each list holds only the names added in that stage, not the running total; the test joins them
  // before comparing with the cumulative log.
  Strings whileRaised, atIntermediate, atApplication;
};
// Parameters print as their case name.
void PrintTo(const QueueCase& c, std::ostream* os) {
  *os << c.name;
}

class NotificationQueueTest : public ServicesFixture, public ::testing::WithParamInterface<QueueCase> {};

// Signals four events of mixed levels while raised, then lowers the TPL in one or two steps and
// copies the log after each stage.
TEST_P(NotificationQueueTest, RunsByTplThenSignallingOrderOnlyBelowTheCurrentTpl) {
  const QueueCase& c = GetParam();
  std::vector<NotifyRun> log;
  // The events keep pointers to these elements as their contexts, so the vector must not grow or
  // be destroyed while they can still run.
  std::vector<Probe> probes = {
      {"a_callback", &log}, {"b_notify", &log}, {"c_callback", &log}, {"d_notify", &log}};
  // Runs parallel to probes: entry i is the level of the event that carries probes[i]. The part of
  // the name after the underscore must agree with it, because the TPL check at the end reads the
  // level from the name.
  const EFI_TPL tpls[] = {TPL_CALLBACK, TPL_NOTIFY, TPL_CALLBACK, TPL_NOTIFY};
  Strings whileRaised, atIntermediate;
  OnBsp([&] {
    EFI_EVENT events[4];
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, tpls[i], ProbeNotify, &probes[i], &events[i]),
                EFI_SUCCESS);
    }
    // The application case makes no RaiseTPL call at all, so it shows signalling from the level
    // the body starts at.
    const EFI_TPL old = c.raised != TPL_APPLICATION ? bs()->RaiseTPL(c.raised) : TPL_APPLICATION;
    EXPECT_EQ(old, TPL_APPLICATION);
    // The signalling order is a, b, c, d, alternating between the two levels, so that ordering by
    // TPL gives a different result from plain first-come order.
    for (EFI_EVENT e : events) ASSERT_EQ(bs()->SignalEvent(e), EFI_SUCCESS);
    whileRaised = Names(log);
    // Without an intermediate step nothing changes here, and the next copy of the log equals the
    // previous one.
    if (c.intermediate != c.raised) bs()->RestoreTPL(c.intermediate);
    atIntermediate = Names(log);
    if (c.raised != TPL_APPLICATION) bs()->RestoreTPL(TPL_APPLICATION);
    // Whichever path was taken, the service must report the application level again, which also
    // confirms that running the notifications did not leave the TPL raised.
    EXPECT_EQ(firmware().Get<EventServices>().current_tpl(), TPL_APPLICATION);
  });
  EXPECT_EQ(whileRaised, c.whileRaised);
  // Grows stage by stage to match the cumulative copies. For the case that goes from high to
  // callback it is empty, then b and d, then b, d, a, c.
  Strings expected = c.whileRaised;
  expected.insert(expected.end(), c.atIntermediate.begin(), c.atIntermediate.end());
  EXPECT_EQ(atIntermediate, expected);
  expected.insert(expected.end(), c.atApplication.begin(), c.atApplication.end());
  EXPECT_EQ(Names(log), expected);
  for (const NotifyRun& r : log) {
    // A function must run at its own event's level, not at the level of the code that signalled it
    // or restored the TPL.
    EXPECT_EQ(r.tpl, r.name.find("notify") != std::string::npos ? TPL_NOTIFY : TPL_CALLBACK) << r.name;
  }
}

// An event runs only when the current TPL is strictly below its own. Restoring from TPL_HIGH_LEVEL
// to TPL_NOTIFY therefore releases nothing, while going on to TPL_CALLBACK would release the
// notify-level pair but not the callback-level one.
INSTANTIATE_TEST_SUITE_P(Tpl, NotificationQueueTest,
                         ::testing::Values(QueueCase{"at_application_all_at_once",
                                                     TPL_APPLICATION,
                                                     TPL_APPLICATION,
                                                     {"a_callback", "b_notify", "c_callback", "d_notify"},
                                                     {},
                                                     {}},
                                           QueueCase{"at_callback_notify_ones_at_once",
                                                     TPL_CALLBACK,
                                                     TPL_CALLBACK,
                                                     {"b_notify", "d_notify"},
                                                     {},
                                                     {"a_callback", "c_callback"}},
                                           QueueCase{"at_notify_none_until_restored",
                                                     TPL_NOTIFY,
                                                     TPL_NOTIFY,
                                                     {},
                                                     {},
                                                     {"b_notify", "d_notify", "a_callback", "c_callback"}},
                                           QueueCase{"at_high_none_until_restored",
                                                     TPL_HIGH_LEVEL,
                                                     TPL_HIGH_LEVEL,
                                                     {},
                                                     {},
                                                     {"b_notify", "d_notify", "a_callback", "c_callback"}},
                                           QueueCase{"high_then_callback_runs_only_the_notify_ones",
                                                     TPL_HIGH_LEVEL,
                                                     TPL_CALLBACK,
                                                     {},
                                                     {"b_notify", "d_notify"},
                                                     {"a_callback", "c_callback"}},
                                           QueueCase{"high_then_notify_is_not_below_notify",
                                                     TPL_HIGH_LEVEL,
                                                     TPL_NOTIFY,
                                                     {},
                                                     {},
                                                     {"b_notify", "d_notify", "a_callback", "c_callback"}}),
                         [](const ::testing::TestParamInfo<QueueCase>& info) { return info.param.name; });

TEST_F(TplTest, ANotificationSignallingAnotherRunsItByTpl) {
  // From a callback-level notification a notify-level event runs at once,
  // inside it; from a notify-level one a callback-level event waits for it.
  std::vector<NotifyRun> log;
  // The probes live outside the lambda, so they outlast the events that point to them.
  Probe outerLow{"outer_callback", &log}, innerHigh{"inner_notify", &log};
  Probe outerHigh{"outer_notify", &log}, innerLow{"inner_callback", &log};
  Strings afterFirst;
  OnBsp([&] {
    EFI_EVENT oL, iH, oH, iL;
    ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ProbeNotify, &innerHigh, &iH), EFI_SUCCESS);
    ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeNotify, &outerLow, &oL), EFI_SUCCESS);
    ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeNotify, &innerLow, &iL), EFI_SUCCESS);
    ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ProbeNotify, &outerHigh, &oH), EFI_SUCCESS);
    // The links can be set only now, because a handle exists only after its CreateEvent. They must
    // be in place before the first SignalEvent, since that runs the outer function immediately.
    outerLow.signalFromInside = iH;
    outerHigh.signalFromInside = iL;
    outerHigh.closeSelf = true;
    // Called at TPL_APPLICATION, so the outer function runs at TPL_CALLBACK. From there it signals
    // a TPL_NOTIFY event, which is above the current level and runs before this call returns.
    ASSERT_EQ(bs()->SignalEvent(oL), EFI_SUCCESS);
    afterFirst = Names(log);
    // The opposite nesting: the outer function runs at TPL_NOTIFY, so the callback-level event it
    // signals has to stay queued until the TPL has dropped below TPL_CALLBACK.
    ASSERT_EQ(bs()->SignalEvent(oH), EFI_SUCCESS);
    // It closed itself from inside its notification.
    EXPECT_EQ(bs()->SignalEvent(oH), EFI_INVALID_PARAMETER);
    // A closed handle is refused by both services, so closing twice gives an error status rather
    // than ending the run.
    EXPECT_EQ(bs()->CloseEvent(oH), EFI_INVALID_PARAMETER);
  });
  // The inner one's log entry comes after the outer one's (logged on entry),
  // but before the outer one returned: it ran inside it.
  EXPECT_EQ(afterFirst, (Strings{"outer_callback", "inner_notify"}));
  EXPECT_EQ(Names(log), (Strings{"outer_callback", "inner_notify", "outer_notify", "inner_callback"}));
  // Entries 1 and 3 are the inner functions; each ran at its own level although it was signalled
  // from a function at another one.
  EXPECT_EQ(log[1].tpl, TPL_NOTIFY);
  EXPECT_EQ(log[3].tpl, TPL_CALLBACK);
}

// Covers both ways a pending notification can be affected before it runs: closing the event drops
// it, and signalling again adds no second run.
TEST_F(TplTest, AClosedEventNeverRunsAndSignallingTwiceRunsOnce) {
  std::vector<NotifyRun> log;
  Probe closed{"closed", &log}, twice{"twice", &log};
  OnBsp([&] {
    EFI_EVENT c, t;
    ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeNotify, &closed, &c), EFI_SUCCESS);
    ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeNotify, &twice, &t), EFI_SUCCESS);
    // TPL_NOTIFY is above both events' level, so the signals below only queue them and leave time
    // to close one and signal the other again.
    const EFI_TPL old = bs()->RaiseTPL(TPL_NOTIFY);
    ASSERT_EQ(bs()->SignalEvent(c), EFI_SUCCESS);
    ASSERT_EQ(bs()->SignalEvent(t), EFI_SUCCESS);
    ASSERT_EQ(bs()->SignalEvent(t), EFI_SUCCESS);
    // The event is already signalled and queued here, so the close must also take it off the
    // queue.
    ASSERT_EQ(bs()->CloseEvent(c), EFI_SUCCESS);
    bs()->RestoreTPL(old);
    // Once run, it can be signalled and run again.
    ASSERT_EQ(bs()->SignalEvent(t), EFI_SUCCESS);
  });
  // The first entry comes from the RestoreTPL, which merges two signals into one run, and the
  // second from the signal sent afterwards at application level.
  EXPECT_EQ(Names(log), (Strings{"twice", "twice"}));
}

// Walks one processor through a sequence of levels and samples its interrupt flag after every
// step.
TEST_F(TplTest, HighLevelHoldsInterruptsOffUntilRestoredBelowIt) {
  struct Step {
    std::string name;
    bool raise;
    EFI_TPL tpl;
    bool interruptsAfter;
  };
  // The steps form a script, not independent cases: each starts at the level the previous one
  // left. Reordering them could turn a raise into a downward one, which ends the run. Raising or
  // restoring to the current level is allowed, as the two middle steps at TPL_HIGH_LEVEL show.
  const std::vector<Step> steps = {
      {"raise_to_callback", true, TPL_CALLBACK, true},
      {"raise_to_high", true, TPL_HIGH_LEVEL, false},
      {"raise_high_again", true, TPL_HIGH_LEVEL, false},
      {"restore_to_high", false, TPL_HIGH_LEVEL, false},
      {"restore_to_callback", false, TPL_CALLBACK, true},
      {"restore_to_application", false, TPL_APPLICATION, true},
  };
  std::vector<bool> flags;
  OnBsp([&] {
    for (const Step& s : steps) {
      if (s.raise) {
        bs()->RaiseTPL(s.tpl);
      } else {
        // The level comes from the script rather than from RaiseTPL's return value, so one restore
        // may undo several raises.
        bs()->RestoreTPL(s.tpl);
      }
      flags.push_back(machine().bsp().system.interruptFlag);
    }
  });
  ASSERT_EQ(flags.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(flags[i], steps[i].interruptsAfter) << steps[i].name;
}

// A processor that turned its interrupts off itself has them on again after
// any RestoreTPL to a level below TPL_HIGH_LEVEL, from whichever level it
// restores; one that stays at TPL_HIGH_LEVEL keeps them off.
TEST_F(TplTest, ARestoreBelowHighLevelTurnsInterruptsOnThatTheCallerTurnedOff) {
  // The level raised to, the level then restored to, and the interrupt flag expected right after
  // that restore.
  struct Case {
    std::string name;
    EFI_TPL raiseTo;
    EFI_TPL restoreTo;
    bool interruptsAfter;
  };
  // In callback_to_callback the restore leaves the TPL where it was and still turns interrupts on,
  // so the flag depends on the target level and not on whether the level changed.
  const std::vector<Case> cases = {
      {"notify_to_application", TPL_NOTIFY, TPL_APPLICATION, true},
      {"callback_to_callback", TPL_CALLBACK, TPL_CALLBACK, true},
      {"high_to_application", TPL_HIGH_LEVEL, TPL_APPLICATION, true},
      {"high_to_high", TPL_HIGH_LEVEL, TPL_HIGH_LEVEL, false},
  };
  std::vector<bool> flags;
  OnBsp([&] {
    for (const Case& c : cases) {
      // Done before the raise, so the flag is already off when RaiseTPL is entered and the case
      // does not rely on TPL_HIGH_LEVEL to clear it.
      cpu::DisableInterrupts();
      const EFI_TPL old = bs()->RaiseTPL(c.raiseTo);
      bs()->RestoreTPL(c.restoreTo);
      // Sampled before the clean-up restore below, which goes to the application level and would
      // itself turn interrupts on, hiding the result of high_to_high.
      flags.push_back(machine().bsp().system.interruptFlag);
      bs()->RestoreTPL(old);
    }
  });
  ASSERT_EQ(flags.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(flags[i], cases[i].interruptsAfter) << cases[i].name;
}

// A valid raise followed by one call that breaks the TPL order or range.
struct MisuseCase {
  std::string name;
  EFI_TPL raiseFirst;
  bool raise;  // then raise (or restore) to `tpl`
  EFI_TPL tpl;
};
// Parameters print as their case name.
void PrintTo(const MisuseCase& c, std::ostream* os) {
  *os << c.name;
}

class TplMisuseTest : public ServicesFixture, public ::testing::WithParamInterface<MisuseCase> {};

// The second call must not return. The run has to end with a fault whose detail names the service
// that was misused.
TEST_P(TplMisuseTest, EndsTheRunWithAFirmwareMisuseFault) {
  const MisuseCase& c = GetParam();
  bool returned = false;
  RunResult result = Run([&] {
    // This raise is valid in every case; it only sets the level from which the next call goes
    // wrong.
    bs()->RaiseTPL(c.raiseFirst);
    if (c.raise) {
      bs()->RaiseTPL(c.tpl);
    } else {
      bs()->RestoreTPL(c.tpl);
    }
    // Reached only if the misused call came back to its caller.
    returned = true;
  });
  EXPECT_FALSE(returned);
  ASSERT_EQ(result.end, RunEnd::kFault);
  ASSERT_TRUE(result.fault.has_value());
  EXPECT_EQ(result.fault->kind, FaultKind::kFirmwareMisuse);
  EXPECT_NE(result.fault->detail.find(c.raise ? "RaiseTPL" : "RestoreTPL"), std::string::npos)
      << result.fault->detail;
}

// With the UEFI values 8, 16 and 31 for callback, notify and high level, the cases are a raise
// from 16 to 8, a raise from 8 to 32, just past the highest level, and a restore from 8 up to 16.
INSTANTIATE_TEST_SUITE_P(Tpl, TplMisuseTest,
                         ::testing::Values(MisuseCase{"raise_downwards", TPL_NOTIFY, true, TPL_CALLBACK},
                                           MisuseCase{"raise_above_high", TPL_CALLBACK, true,
                                                      TPL_HIGH_LEVEL + 1},
                                           MisuseCase{"restore_upwards", TPL_CALLBACK, false, TPL_NOTIFY}),
                         [](const ::testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });

}  // namespace
}  // namespace sim::fw
