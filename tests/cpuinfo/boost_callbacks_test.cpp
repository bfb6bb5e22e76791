// The boost callbacks on booted family-15h boards: the three power
// protocols in turn with PCD token 5 on and off, a PCD database that is
// missing, the enabling callback's check of the boot processor's bit, an
// MP services protocol that cannot be found, an AP busy with another
// request when the protocol arrives, and family 17h, which registers
// neither callback.
#include <gtest/gtest.h>

#include <vector>

#include "cpuinfo/boost_callbacks.h"
#include "cpuinfo/boost_protocols.h"
#include "platform/efi/boot_services.h"
#include "platform/efi/protocols/mp_services.h"
#include "platform/efi/status.h"
#include "platform/msr.h"
#include "sim/firmware/platform/platform_protocols.h"
#include "sim/firmware/services/protocol_database.h"
#include "tests/mp/mp_services_rig.h"

namespace {

using namespace mp_services_test;
using nlohmann::json;

constexpr uint64_t kBoostDisable = msr::Hwcr().set_core_boost_disable(true).value();
const std::vector<uint8_t> kFour = {0, 1, 2, 3};

// Bit 25 of the hardware configuration, per machine processor.
std::vector<bool> BoostOff(sim::Machine& machine) {
  std::vector<bool> out;
  for (int p = 0; p < machine.processor_count(); ++p)
    out.push_back((machine.processor(p).msrs.Peek(msr::Hwcr::kNumber).value_or(0) & kBoostDisable) != 0);
  return out;
}

std::vector<bool> All(bool value, size_t n = 4) {
  return std::vector<bool>(n, value);
}

void Install(BootedMachine& m, const EFI_GUID& guid) {
  m.firmware().Get<sim::fw::ProtocolDatabase>().InstallOnNewHandle(guid, nullptr);
}

json Pcd5(uint64_t value) {
  return {{"pcd", {{"5", value}}}};
}

// PCD token 5 = 1: off on every processor, then on again on every
// processor; the second enabling protocol finds boost on and only closes
// its event (a boot processor turned off by hand afterwards stays off).
TEST(BoostCallbacks, OffAndOnAgainOnEveryProcessorAcrossTheThreeProtocols) {
  for (int bsp : {0, 2}) {
    SCOPED_TRACE("bsp " + std::to_string(bsp));
    BootedMachine m(BoardJson(kFour, bsp, 0x15, Pcd5(1)));
    std::vector<bool> afterDown, afterUp, afterAlt;
    auto run = m.Boot([&](Booted& b) {
      ASSERT_EQ(b.entryStatus, EFI_SUCCESS);
      ASSERT_EQ(BoostOff(m.machine()), All(false));
      Install(m, kPlatformPowerDownProtocolGuid);
      afterDown = BoostOff(m.machine());
      Install(m, kPlatformPowerUpProtocolGuid);
      afterUp = BoostOff(m.machine());
      Install(m, kPlatformPowerUpAltProtocolGuid);
      msr::Hwcr::Read().set_core_boost_disable(true).Write();
      Install(m, kPlatformPowerUpAltProtocolGuid);
      Install(m, kPlatformPowerUpProtocolGuid);
      Install(m, kPlatformPowerDownProtocolGuid);
      afterAlt = BoostOff(m.machine());
    });
    ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
    EXPECT_EQ(afterDown, All(true));
    EXPECT_EQ(afterUp, All(false));
    std::vector<bool> onlyBsp = All(false);
    onlyBsp[static_cast<size_t>(bsp)] = true;
    EXPECT_EQ(afterAlt, onlyBsp) << "every boost event was closed";
  }
}

// The alternative enabling protocol alone, after the power-down protocol,
// switches boost back on as the first one does.
TEST(BoostCallbacks, EitherEnablingProtocolSwitchesBoostBackOn) {
  BootedMachine m(BoardJson(kFour, 1, 0x15, Pcd5(1)));
  std::vector<bool> afterAlt;
  auto run = m.Boot([&](Booted&) {
    Install(m, kPlatformPowerDownProtocolGuid);
    Install(m, kPlatformPowerUpAltProtocolGuid);
    afterAlt = BoostOff(m.machine());
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(afterAlt, All(false));
}

// Token 5 not 1 (0, 2, undefined): nothing changes and the event is closed,
// so that setting the token afterwards changes nothing either.
TEST(BoostCallbacks, ATokenOtherThanOneOnlyClosesTheEvent) {
  for (const json& extra : {Pcd5(0), Pcd5(2), json::object()}) {
    SCOPED_TRACE(extra.dump());
    BootedMachine m(BoardJson(kFour, 0, 0x15, extra));
    std::vector<bool> first, later;
    auto run = m.Boot([&](Booted&) {
      Install(m, kPlatformPowerDownProtocolGuid);
      first = BoostOff(m.machine());
      m.firmware().Get<sim::fw::PlatformProtocols>().PcdDefine(kPcdTokenCoreBoostControl, 1);
      Install(m, kPlatformPowerDownProtocolGuid);
      later = BoostOff(m.machine());
    });
    ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
    EXPECT_EQ(first, All(false));
    EXPECT_EQ(later, All(false));
  }
}

// Without a PCD database every token reads 0: the callbacks change nothing
// (and call through no null pointer).
TEST(BoostCallbacks, WithoutThePcdDatabaseNothingChanges) {
  BootedMachine m(BoardJson(kFour, 0, 0x15, {{"protocols", {{"pcd", false}}}}));
  std::vector<bool> afterDown, afterUp;
  auto run = m.Boot([&](Booted& b) {
    ASSERT_EQ(b.entryStatus, EFI_SUCCESS);
    Install(m, kPlatformPowerDownProtocolGuid);
    afterDown = BoostOff(m.machine());
    msr::Hwcr::Read().set_core_boost_disable(true).Write();
    Install(m, kPlatformPowerUpProtocolGuid);
    afterUp = BoostOff(m.machine());
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(afterDown, All(false));
  EXPECT_EQ(afterUp, (std::vector<bool>{true, false, false, false}));
}

// The enabling callback looks at the boot processor only: with its bit
// clear nothing changes, even where an AP has boost off.
TEST(BoostCallbacks, EnablingWithTheBootProcessorsBitClearChangesNothing) {
  BootedMachine m(BoardJson(kFour, 0, 0x15, Pcd5(1)));
  std::vector<bool> after;
  auto run = m.Boot([&](Booted&) {
    sim::Processor& ap = m.machine().processor(2);
    ap.msrs.Poke(msr::Hwcr::kNumber, ap.msrs.Peek(msr::Hwcr::kNumber).value_or(0) | kBoostDisable);
    Install(m, kPlatformPowerUpProtocolGuid);
    after = BoostOff(m.machine());
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(after, (std::vector<bool>{false, false, true, false}));
}

constinit EFI_LOCATE_PROTOCOL gLocate = nullptr;
EFI_STATUS EFIAPI LocateWithoutMpServices(const EFI_GUID* guid, VOID* registration, VOID** interface) {
  if (*guid == EFI_MP_SERVICES_PROTOCOL_GUID) return EFI_NOT_FOUND;
  return gLocate(guid, registration, interface);
}

// MP services not found: no processor changes, the event stays armed, and
// the next installation does the work.
TEST(BoostCallbacks, WithoutMpServicesTheEventStaysArmed) {
  BootedMachine m(BoardJson(kFour, 0, 0x15, Pcd5(1)));
  std::vector<bool> whileMissing, afterwards;
  auto run = m.Boot([&](Booted& b) {
    gLocate = b.st->BootServices->LocateProtocol;
    b.st->BootServices->LocateProtocol = LocateWithoutMpServices;
    Install(m, kPlatformPowerDownProtocolGuid);
    whileMissing = BoostOff(m.machine());
    b.st->BootServices->LocateProtocol = gLocate;
    Install(m, kPlatformPowerDownProtocolGuid);
    afterwards = BoostOff(m.machine());
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(whileMissing, All(false));
  EXPECT_EQ(afterwards, All(true));
}

// An AP still runs another caller's non-blocking request when the protocol
// arrives: StartupAllAPs refuses, and no processor changes (the boot
// processor alone would disagree with the APs). Once the AP is done, the
// retry reaches every processor without another installation, whatever the
// interleaving (a few seeds).
TEST(BoostCallbacks, WhileAnApIsBusyNothingChangesUntilTheRetryReachesEveryProcessor) {
  constexpr uint64_t kBusyUs = 5'000;
  constexpr uint64_t kWaitUs = 20'000;
  constexpr uint64_t kSeeds = 4;
  for (uint64_t seed = 1; seed <= kSeeds; ++seed)
    for (const EFI_GUID* guid : {&kPlatformPowerDownProtocolGuid, &kPlatformPowerUpProtocolGuid}) {
      const bool down = guid == &kPlatformPowerDownProtocolGuid;
      SCOPED_TRACE(std::string(down ? "power down" : "power up") + ", seed " + std::to_string(seed));
      BootedMachine m(BoardJson(kFour, 0, 0x15, Pcd5(1)), seed);
      std::vector<bool> whileBusy, afterwards;
      EFI_STATUS busyStart = 1;
      auto run = m.Boot([&](Booted& b) {
        if (!down) {
          Install(m, kPlatformPowerDownProtocolGuid);
          ASSERT_EQ(BoostOff(m.machine()), All(true));
        }
        EFI_EVENT done = NewRecordingEvent(b.st);
        busyStart = b.mp->StartupAllAPs(b.mp, &BusyThenRecord, false, done, 0,
                                        reinterpret_cast<VOID*>(kBusyUs), nullptr);
        Install(m, *guid);
        whileBusy = BoostOff(m.machine());
        for (uint64_t waited = 0; waited < kWaitUs; waited += 100) b.st->BootServices->Stall(100);
        afterwards = BoostOff(m.machine());
        // The work is done: the event is closed and its retry timer gone, so
        // a change made by hand now stays.
        msr::Hwcr::Read().set_core_boost_disable(!down).Write();
        for (uint64_t waited = 0; waited < kWaitUs; waited += 100) b.st->BootServices->Stall(100);
        Install(m, *guid);
      });
      ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
      ASSERT_EQ(busyStart, EFI_SUCCESS);
      EXPECT_EQ(whileBusy, All(!down));
      EXPECT_EQ(afterwards, All(down));
      std::vector<bool> end = All(down);
      end[0] = !down;
      EXPECT_EQ(BoostOff(m.machine()), end);
    }
}

// The platform's latest request wins: power-down arrives while an AP is
// busy (its retry is pending), power-up right after it. The power-up finds
// the boot processor's boost still on and has nothing to switch; the
// pending power-down is superseded, so boost stays on everywhere once the
// AP is done, instead of going off when the older retry lands.
TEST(BoostCallbacks, APowerUpSupersedesAPowerDownStillWaitingForItsRetry) {
  constexpr uint64_t kBusyUs = 5'000;
  constexpr uint64_t kWaitUs = 40'000;
  BootedMachine m(BoardJson(kFour, 0, 0x15, Pcd5(1)));
  std::vector<bool> afterwards;
  auto run = m.Boot([&](Booted& b) {
    EFI_EVENT done = NewRecordingEvent(b.st);
    ASSERT_EQ(
        b.mp->StartupAllAPs(b.mp, &BusyThenRecord, false, done, 0, reinterpret_cast<VOID*>(kBusyUs), nullptr),
        EFI_SUCCESS);
    Install(m, kPlatformPowerDownProtocolGuid);
    Install(m, kPlatformPowerUpProtocolGuid);
    for (uint64_t waited = 0; waited < kWaitUs; waited += 100) b.st->BootServices->Stall(100);
    afterwards = BoostOff(m.machine());
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(afterwards, All(false));
}

// Without a timer for the retry (CreateEvent refused), the event stays
// armed instead: nothing changes on its own, and the protocol's next
// installation, once the APs are free, switches every processor.
constinit EFI_CREATE_EVENT gCreateEvent = nullptr;
EFI_STATUS EFIAPI CreateEventWithoutTimers(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID* context,
                                           EFI_EVENT* event) {
  if ((type & EVT_TIMER) != 0) return EFI_OUT_OF_RESOURCES;
  return gCreateEvent(type, tpl, notify, context, event);
}

TEST(BoostCallbacks, WithoutARetryTimerTheNextInstallationDoesTheWork) {
  constexpr uint64_t kBusyUs = 5'000;
  BootedMachine m(BoardJson(kFour, 0, 0x15, Pcd5(1)));
  std::vector<bool> afterWait, afterAgain;
  auto run = m.Boot([&](Booted& b) {
    EFI_EVENT done = NewRecordingEvent(b.st);
    ASSERT_EQ(
        b.mp->StartupAllAPs(b.mp, &BusyThenRecord, false, done, 0, reinterpret_cast<VOID*>(kBusyUs), nullptr),
        EFI_SUCCESS);
    gCreateEvent = b.st->BootServices->CreateEvent;
    b.st->BootServices->CreateEvent = CreateEventWithoutTimers;
    Install(m, kPlatformPowerDownProtocolGuid);
    ASSERT_TRUE(WaitForSignal(b.st, 4 * kBusyUs));
    afterWait = BoostOff(m.machine());
    Install(m, kPlatformPowerDownProtocolGuid);
    afterAgain = BoostOff(m.machine());
    b.st->BootServices->CreateEvent = gCreateEvent;
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(afterWait, All(false));
  EXPECT_EQ(afterAgain, All(true));
}

// Family 17h registers no boost callback.
TEST(BoostCallbacks, Family17hHasNone) {
  BootedMachine m(BoardJson(kFour, 0, 0x17, Pcd5(1)));
  std::vector<bool> after;
  auto run = m.Boot([&](Booted&) {
    Install(m, kPlatformPowerDownProtocolGuid);
    after = BoostOff(m.machine());
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(after, All(false));
}

}  // namespace
