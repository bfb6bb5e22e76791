// The protocol notifications at the end of the initialisation sequence:
// the six registrations of family 15h models 60h-6Fh and the one of family
// 17h, in order, each an EVT_NOTIFY_SIGNAL event at TPL_CALLBACK with its
// callback; and a power protocol the platform installed before the driver
// started, which calls nothing until it is installed again.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/ap_callbacks.h"
#include "cpuinfo/boost_callbacks.h"
#include "cpuinfo/boost_protocols.h"
#include "platform/efi/event.h"
#include "platform/efi/protocols/mp_services.h"
#include "platform/efi/status.h"
#include "platform/msr.h"
#include "sim/board/json_values.h"
#include "sim/firmware/services/protocol_database.h"
#include "tests/mp/mp_services_rig.h"

namespace {

using namespace mp_services_test;
using nlohmann::json;

struct Registration {
  EFI_GUID protocol;
  EFI_EVENT_NOTIFY callback;
  UINT32 type;
  EFI_TPL tpl;
  bool operator==(const Registration&) const = default;
};

constinit EFI_CREATE_EVENT gCreateEvent = nullptr;
constinit EFI_REGISTER_PROTOCOL_NOTIFY gRegister = nullptr;
std::map<EFI_EVENT, Registration> gCreated;
std::vector<Registration> gRegistrations;

EFI_STATUS EFIAPI RecordingCreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID* context,
                                       EFI_EVENT* event) {
  const EFI_STATUS s = gCreateEvent(type, tpl, notify, context, event);
  if (!EFI_ERROR(s)) gCreated[*event] = {{}, notify, type, tpl};
  return s;
}

bool IsPowerProtocol(const EFI_GUID& g) {
  return g == kPlatformPowerDownProtocolGuid || g == kPlatformPowerUpProtocolGuid ||
         g == kPlatformPowerUpAltProtocolGuid;
}

// The registrations for the power protocols (the constructor chain's
// libraries register their own before them).
EFI_STATUS EFIAPI RecordingRegister(const EFI_GUID* protocol, EFI_EVENT event, VOID** registration) {
  Registration r = gCreated[event];
  r.protocol = *protocol;
  if (IsPowerProtocol(*protocol)) gRegistrations.push_back(r);
  return gRegister(protocol, event, registration);
}

void Watch(EFI_SYSTEM_TABLE* st) {
  gCreated.clear();
  gRegistrations.clear();
  gCreateEvent = st->BootServices->CreateEvent;
  gRegister = st->BootServices->RegisterProtocolNotify;
  st->BootServices->CreateEvent = RecordingCreateEvent;
  st->BootServices->RegisterProtocolNotify = RecordingRegister;
}

// CreateEvent refused for one callback: that registration is left out.
constinit EFI_EVENT_NOTIFY gRefused = nullptr;
EFI_STATUS EFIAPI RefusingCreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID* context,
                                      EFI_EVENT* event) {
  if (notify == gRefused) return EFI_OUT_OF_RESOURCES;
  return RecordingCreateEvent(type, tpl, notify, context, event);
}

Registration R(const EFI_GUID& guid, EFI_EVENT_NOTIFY callback) {
  return {guid, callback, EVT_NOTIFY_SIGNAL, TPL_CALLBACK};
}

TEST(ProtocolNotifications, Family15hRegistersSixInOrder) {
  BootedMachine m(BoardJson({0, 1}, 0, 0x15));
  Watch(m.firmware().system_table());
  auto run = m.Boot(nullptr);
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(gRegistrations, (std::vector<Registration>{
                                R(kPlatformPowerDownProtocolGuid, CoreBoostDisableCallback),
                                R(kPlatformPowerUpProtocolGuid, CoreBoostEnableCallback),
                                R(kPlatformPowerUpAltProtocolGuid, CoreBoostEnableCallback),
                                R(kPlatformPowerDownProtocolGuid, ApDisableCallback),
                                R(kPlatformPowerUpProtocolGuid, ApEnableCallback),
                                R(kPlatformPowerUpAltProtocolGuid, ApEnableCallback),
                            }));
}

TEST(ProtocolNotifications, Family17hRegistersTheDisablingCallbackOnly) {
  BootedMachine m(BoardJson({0, 1}, 0, 0x17));
  Watch(m.firmware().system_table());
  auto run = m.Boot(nullptr);
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(gRegistrations,
            (std::vector<Registration>{R(kPlatformPowerDownProtocolGuid, ApDisableCallback)}));
}

// A notification whose event cannot be created is left out; the ones after
// it are still registered, in order, and the sequence succeeds.
TEST(ProtocolNotifications, AFailedRegistrationLeavesOnlyThatOneOut) {
  BootedMachine m(BoardJson({0, 1}, 0, 0x15));
  Watch(m.firmware().system_table());
  gRefused = CoreBoostDisableCallback;
  m.firmware().system_table()->BootServices->CreateEvent = RefusingCreateEvent;
  EFI_STATUS entry = 1;
  auto run = m.Boot([&](Booted& b) { entry = b.entryStatus; });
  gRefused = nullptr;
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(entry, EFI_SUCCESS);
  EXPECT_EQ(gRegistrations, (std::vector<Registration>{
                                R(kPlatformPowerUpProtocolGuid, CoreBoostEnableCallback),
                                R(kPlatformPowerUpAltProtocolGuid, CoreBoostEnableCallback),
                                R(kPlatformPowerDownProtocolGuid, ApDisableCallback),
                                R(kPlatformPowerUpProtocolGuid, ApEnableCallback),
                                R(kPlatformPowerUpAltProtocolGuid, ApEnableCallback),
                            }));
}

// Installed before the driver started: neither the APs nor boost change at
// the registration; the same protocol installed again afterwards does it.
TEST(ProtocolNotifications, AProtocolInstalledBeforeCallsNothingUntilInstalledAgain) {
  constexpr uint64_t kBoostDisable = msr::Hwcr().set_core_boost_disable(true).value();
  const json extra = {
      {"pcd", {{"5", 1}}},
      {"protocols", {{"installed", {sim::board::FormatGuid(kPlatformPowerDownProtocolGuid)}}}}};
  BootedMachine m(BoardJson({0, 1, 2}, 0, 0x15, extra));
  UINTN enabledAtEntry = 0, enabledAfter = 0;
  uint64_t hwcrAtEntry = 0, hwcrAfter = 0;
  auto run = m.Boot([&](Booted& b) {
    UINTN all = 0;
    b.mp->GetNumberOfProcessors(b.mp, &all, &enabledAtEntry);
    hwcrAtEntry = m.machine().processor(1).msrs.Peek(msr::Hwcr::kNumber).value_or(0);
    m.firmware().Get<sim::fw::ProtocolDatabase>().InstallOnNewHandle(kPlatformPowerDownProtocolGuid, nullptr);
    b.mp->GetNumberOfProcessors(b.mp, &all, &enabledAfter);
    hwcrAfter = m.machine().processor(1).msrs.Peek(msr::Hwcr::kNumber).value_or(0);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(enabledAtEntry, 3u);
  EXPECT_EQ(hwcrAtEntry & kBoostDisable, 0u);
  EXPECT_EQ(enabledAfter, 1u);
  EXPECT_EQ(hwcrAfter & kBoostDisable, kBoostDisable);
}

}  // namespace
