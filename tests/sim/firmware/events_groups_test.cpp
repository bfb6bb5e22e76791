// Event groups, exit boot services, the creation rules and the wait-event
// protocol of CheckEvent: signalling one member of a group signals all of
// its members; exit boot services runs the exit-boot-services events and
// group, after which a boot-services call ends the run.
#include <gtest/gtest.h>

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

// A type bit no published event type uses.
constexpr UINT32 kUndefinedTypeBit = 0x1000;

// Differs from the predefined group GUIDs used here, so the cases with it show that grouping works
// by GUID comparison and not from a fixed list.
constexpr EFI_GUID kOwnGroup = {0x5A1C0DE5, 0x0B07, 0x4C9A, {0x90, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};

struct GroupCase {
  std::string name;
  EFI_GUID group;
  bool bySignalEvent;  // signal the second member; otherwise signal the group as a script does
};
// Parameters print as their case name.
void PrintTo(const GroupCase& c, std::ostream* os) {
  *os << c.name;
}

class EventGroupTest : public ServicesFixture, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(EventGroupTest, SignallingOneMemberRunsEveryMemberOnly) {
  const GroupCase& c = GetParam();
  // Must never equal the group under test, or the "other_group" probe would rightly run and the
  // expected log would be wrong.
  const EFI_GUID& other =
      c.group == EFI_EVENT_GROUP_READY_TO_BOOT ? EFI_EVENT_LEGACY_BOOT_GUID : EFI_EVENT_GROUP_READY_TO_BOOT;
  std::vector<NotifyRun> log;
  // The probes and the log outlive the run below, since the events keep raw pointers to them as
  // notification contexts.
  Probe first{"first", &log}, second{"second", &log}, elsewhere{"other_group", &log}, alone{"no_group", &log};
  OnBsp([&] {
    EFI_EVENT e1, e2, e3, e4;
    ASSERT_EQ(bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeNotify, &first, &c.group, &e1),
              EFI_SUCCESS);
    // Creation order is first, elsewhere, alone, second, giving indices 0 to 3. The two outsiders
    // sit between the members, so a range of neighbouring events can't pass for the group.
    ASSERT_EQ(bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeNotify, &elsewhere, &other, &e3),
              EFI_SUCCESS);
    ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeNotify, &alone, &e4), EFI_SUCCESS);
    ASSERT_EQ(bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeNotify, &second, &c.group, &e2),
              EFI_SUCCESS);
    if (c.bySignalEvent) {
      // Signals the member created last, so a log that still starts with "first" shows that the
      // signalled event gets no precedence.
      ASSERT_EQ(bs()->SignalEvent(e2), EFI_SUCCESS);
    } else {
      firmware().Get<EventServices>().SignalGroup(c.group);
    }
  });
  // In order of creation, whichever member was signalled.
  EXPECT_EQ(Names(log), (Strings{"first", "second"}));
  // The records are indexed by creation: 0 is "first" and 2 is "no_group", which was made with
  // plain CreateEvent and so carries no group.
  const auto& events = firmware().Get<EventServices>().events();
  ASSERT_EQ(events.size(), 4u);
  ASSERT_TRUE(events[0].group.has_value());
  EXPECT_TRUE(*events[0].group == c.group);
  EXPECT_FALSE(events[2].group.has_value());
  size_t notifies = 0;
  // Checks the service's own activity record against the probes' log: only indices 0 and 3 may
  // notify, and a total of two rules out a repeated notification.
  for (const EventActivity& a : firmware().Get<EventServices>().activity()) {
    if (a.kind == EventActivityKind::kNotify) {
      EXPECT_TRUE(a.event == 0 || a.event == 3) << a.event;
      ++notifies;
    }
  }
  EXPECT_EQ(notifies, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Groups, EventGroupTest,
    ::testing::Values(GroupCase{"ready_to_boot_by_member", EFI_EVENT_GROUP_READY_TO_BOOT, true},
                      GroupCase{"ready_to_boot_by_script", EFI_EVENT_GROUP_READY_TO_BOOT, false},
                      GroupCase{"legacy_boot_by_member", EFI_EVENT_LEGACY_BOOT_GUID, true},
                      GroupCase{"legacy_boot_by_script", EFI_EVENT_LEGACY_BOOT_GUID, false},
                      GroupCase{"own_guid_by_member", kOwnGroup, true},
                      GroupCase{"own_guid_by_script", kOwnGroup, false}),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return info.param.name; });

class ExitBootServicesTest : public ServicesFixture, public ::testing::WithParamInterface<bool> {};

// The parameter picks the route: true calls the boot service as an application would, false calls
// EventServices directly. Both must leave the same state behind.
TEST_P(ExitBootServicesTest, RunsTheExitEventsThenRefusesBootServices) {
  const bool byService = GetParam();
  std::vector<NotifyRun> log;
  Probe byType{"by_type", &log}, byGroup{"by_group", &log}, readyToBoot{"ready_to_boot", &log};
  // The first event to run closes itself from inside its notification, so the exit has to cope
  // with an event going away while it is still working through the rest; "by_group" must run all
  // the same.
  byType.closeSelf = true;
  // Starts as a failure value, so a run that ends before the exit returns can't be mistaken for
  // success.
  EFI_STATUS exitStatus = EFI_NOT_READY;
  bool pastTheLastCall = false;
  // Keeps the RunResult because this run is meant to end in a fault, which is examined below.
  RunResult result = Run([&] {
    EFI_EVENT e1, e2, e3;
    ASSERT_EQ(bs()->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, ProbeNotify, &byType, &e1),
              EFI_SUCCESS);
    // This event has the higher TPL and would show up in the log if exit signalled groups other
    // than its own.
    ASSERT_EQ(bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ProbeNotify, &readyToBoot,
                                  &EFI_EVENT_GROUP_READY_TO_BOOT, &e3),
              EFI_SUCCESS);
    ASSERT_EQ(bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeNotify, &byGroup,
                                  &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, &e2),
              EFI_SUCCESS);
    if (byService) {
      exitStatus = bs()->ExitBootServices(firmware().image_handle(), 0);
    } else {
      firmware().Get<EventServices>().ExitBootServices();
      // No status is taken from the direct call, so it is set by hand to let both routes share the
      // check after the run.
      exitStatus = EFI_SUCCESS;
    }
    // Has to be checked before the Stall, as nothing after that call is executed.
    EXPECT_TRUE(firmware().Get<EventServices>().boot_services_exited());
    // Any boot service would do here; Stall needs no set-up, and its name is then looked for in
    // the fault's detail.
    bs()->Stall(1);
    pastTheLastCall = true;
  });
  EXPECT_EQ(exitStatus, EFI_SUCCESS);
  EXPECT_EQ(Names(log), (Strings{"by_type", "by_group"}));
  EXPECT_FALSE(pastTheLastCall);
  ASSERT_EQ(result.end, RunEnd::kFault);
  ASSERT_TRUE(result.fault.has_value());
  EXPECT_EQ(result.fault->kind, FaultKind::kFirmwareMisuse);
  EXPECT_NE(result.fault->detail.find("Stall"), std::string::npos) << result.fault->detail;
}

INSTANTIATE_TEST_SUITE_P(Exit, ExitBootServicesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "service" : "script_step");
                         });

class EventCreationTest : public ServicesFixture {};

TEST_F(EventCreationTest, RefusesWhatThePublishedRulesRefuse) {
  struct Case {
    std::string name;
    UINT32 type;
    EFI_TPL tpl;
    // When false, a null notification function is passed.
    bool withFunction;
    const EFI_GUID* group;
    // When false, a null pointer is passed for the returned event.
    bool withOut;
    EFI_STATUS status;
  };
  // Each refused row breaks a single rule, so a wrong status points at that rule. The accepted
  // rows come first, and the checks on events[2] below rely on "timer_with_wait" being the third
  // of them; a new accepted row belongs after it.
  const std::vector<Case> cases = {
      {"signal_event", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, nullptr, true, EFI_SUCCESS},
      {"plain_timer", EVT_TIMER, 0, false, nullptr, true, EFI_SUCCESS},
      {"timer_with_wait", EVT_TIMER | EVT_NOTIFY_WAIT, TPL_NOTIFY, true, nullptr, true, EFI_SUCCESS},
      {"group_member", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, &kOwnGroup, true, EFI_SUCCESS},
      {"no_event_out", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, nullptr, false, EFI_INVALID_PARAMETER},
      {"signal_and_wait", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, nullptr, true,
       EFI_INVALID_PARAMETER},
      {"unknown_type_bit", EVT_NOTIFY_SIGNAL | kUndefinedTypeBit, TPL_CALLBACK, true, nullptr, true,
       EFI_INVALID_PARAMETER},
      {"notify_without_function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, nullptr, true,
       EFI_INVALID_PARAMETER},
      {"notify_at_application", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, nullptr, true,
       EFI_INVALID_PARAMETER},
      {"notify_at_high", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, nullptr, true, EFI_INVALID_PARAMETER},
      {"exit_type_with_a_group", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, &kOwnGroup, true,
       EFI_INVALID_PARAMETER},
  };
  std::vector<EFI_STATUS> statuses;
  std::vector<bool> written;
  OnBsp([&] {
    for (const Case& c : cases) {
      // Reset for each case, so a non-null value afterwards can only come from this call.
      EFI_EVENT event = nullptr;
      // The context is null, which holds only while none of these events is signalled or checked:
      // ProbeNotify dereferences its context.
      statuses.push_back(bs()->CreateEventEx(c.type, c.tpl, c.withFunction ? ProbeNotify : nullptr, nullptr,
                                             c.group, c.withOut ? &event : nullptr));
      written.push_back(event != nullptr);
    }
  });
  // The loops below index both vectors by case, so a run cut short must stop the test here.
  ASSERT_EQ(statuses.size(), cases.size());
  size_t created = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(statuses[i], cases[i].status) << cases[i].name;
    EXPECT_EQ(written[i], cases[i].status == EFI_SUCCESS) << cases[i].name;
    if (cases[i].status == EFI_SUCCESS) ++created;
  }
  // Only created events are recorded, by index in order of creation.
  const auto& events = firmware().Get<EventServices>().events();
  // A refused creation must leave no record and use up no index: four of the eleven cases succeed,
  // so the indices run from 0 to 3.
  ASSERT_EQ(events.size(), created);
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].index, i);
  EXPECT_EQ(events[2].type, EVT_TIMER | EVT_NOTIFY_WAIT);
  EXPECT_EQ(events[2].notifyTpl, TPL_NOTIFY);
}

// For a wait event that isn't signalled, CheckEvent runs the notification function and then looks
// at the signal again. A signal found is cleared by the check that reports it.
TEST_F(EventCreationTest, CheckEventAsksAWaitEventsFunctionAndConsumesTheSignal) {
  std::vector<NotifyRun> log;
  Probe waiter{"waiter", &log};
  // ProbeNotify compares this with its call count after incrementing it, so only the second call
  // signals the event.
  waiter.signalSelfOnCall = 2;
  std::vector<EFI_STATUS> statuses;
  OnBsp([&] {
    EFI_EVENT wait, plain, signal;
    ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, ProbeNotify, &waiter, &wait), EFI_SUCCESS);
    // Type 0 has no notification function, so its state changes only through SignalEvent and
    // CheckEvent.
    ASSERT_EQ(bs()->CreateEvent(0, 0, nullptr, nullptr, &plain), EFI_SUCCESS);
    // Shares the waiter probe, so a call made through this event would raise the same counter.
    ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeNotify, &waiter, &signal), EFI_SUCCESS);
    statuses.push_back(bs()->CheckEvent(wait));  // asked, does not signal
    statuses.push_back(bs()->CheckEvent(wait));  // asked, signals itself
    statuses.push_back(bs()->CheckEvent(wait));  // consumed by the previous check: asked again
    statuses.push_back(bs()->CheckEvent(plain));
    EXPECT_EQ(bs()->SignalEvent(plain), EFI_SUCCESS);
    statuses.push_back(bs()->CheckEvent(plain));
    statuses.push_back(bs()->CheckEvent(plain));
    statuses.push_back(bs()->CheckEvent(signal));
  });
  EXPECT_EQ(statuses, (std::vector<EFI_STATUS>{EFI_NOT_READY, EFI_SUCCESS, EFI_NOT_READY, EFI_NOT_READY,
                                               EFI_SUCCESS, EFI_NOT_READY, EFI_INVALID_PARAMETER}));
  // Three calls match the three checks of the wait event, which shows that the refused check of
  // the signal event never ran the function.
  EXPECT_EQ(waiter.calls, 3);
}

}  // namespace
}  // namespace sim::fw
