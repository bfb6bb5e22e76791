// The firmware kind of the machine's trace: every service call and every
// notification run is a line naming the processor, virtual time and what
// ran.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/firmware/events_probe.h"
#include "tests/sim/firmware/memory_events_fixture.h"

namespace sim::fw {
namespace {

using testing::NotifyRun;
using testing::Probe;
using testing::ProbeNotify;
using testing::ServicesFixture;

class FirmwareTraceTest : public ServicesFixture {};

TEST_F(FirmwareTraceTest, NamesEveryServiceCallAndNotification) {
  MachineConfig config;
  config.trace = true;
  Boot({}, config);
  std::vector<NotifyRun> log;
  Probe probe{"probe", &log};
  probe.closeSelf = true;
  OnBsp([&] {
    EFI_EVENT event;
    ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeNotify, &probe, &event), EFI_SUCCESS);
    ASSERT_EQ(bs()->Stall(7), EFI_SUCCESS);
    ASSERT_EQ(bs()->SignalEvent(event), EFI_SUCCESS);
  });
  std::vector<std::string> firmwareLines;
  for (const std::string& line : machine().trace()) {
    if (line.find(" firmware ") != std::string::npos) firmwareLines.push_back(line);
  }
  // The close comes from inside the notification, inside SignalEvent.
  const std::vector<std::string> expected = {
      "0 cpu0 firmware CreateEvent",       "0 cpu0 firmware Stall",
      "7000000 cpu0 firmware SignalEvent", "7000000 cpu0 firmware notify event0 tpl 8",
      "7000000 cpu0 firmware CloseEvent",
  };
  EXPECT_EQ(firmwareLines, expected);
}

}  // namespace
}  // namespace sim::fw
