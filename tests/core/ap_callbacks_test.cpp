// The AP callbacks on booted boards: which processor numbers EnableDisableAP
// is called for (every one but the boot processor's slot, highest first,
// with the boot processor in slot 0 and elsewhere), when each callback
// closes its event, and the family-15h-only enabling registrations.
#include <gtest/gtest.h>

#include <vector>

#include "cpuinfo/boost_protocols.h"
#include "mp/mp_services.h"
#include "platform/efi/protocols/mp_services.h"
#include "platform/efi/status.h"
#include "sim/firmware/services/protocol_database.h"
#include "tests/mp/mp_services_rig.h"

namespace {

using namespace mp_services_test;

struct EnableCall {
  UINTN number;
  bool enable;
  EFI_STATUS status;
};

// The members the callbacks call, wrapped to record each call.
constinit EFI_MP_SERVICES_ENABLEDISABLEAP gEnableDisableAp = nullptr;
constinit EFI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS gGetNumber = nullptr;
std::vector<EnableCall> gCalls;
int gCountCalls = 0;

EFI_STATUS EFIAPI RecordingEnableDisableAp(EFI_MP_SERVICES_PROTOCOL* This, UINTN number, BOOLEAN enable,
                                           UINT32* health) {
  const EFI_STATUS s = gEnableDisableAp(This, number, enable, health);
  gCalls.push_back({number, enable != 0, s});
  return s;
}

EFI_STATUS EFIAPI CountingGetNumber(EFI_MP_SERVICES_PROTOCOL* This, UINTN* all, UINTN* enabled) {
  ++gCountCalls;
  return gGetNumber(This, all, enabled);
}

void Record() {
  gCalls.clear();
  gCountCalls = 0;
  gEnableDisableAp = mMpServices.Protocol.EnableDisableAP;
  gGetNumber = mMpServices.Protocol.GetNumberOfProcessors;
  mMpServices.Protocol.EnableDisableAP = RecordingEnableDisableAp;
  mMpServices.Protocol.GetNumberOfProcessors = CountingGetNumber;
}

std::vector<UINTN> Numbers(bool enable) {
  std::vector<UINTN> out;
  for (const EnableCall& c : gCalls) {
    EXPECT_EQ(c.enable, enable) << c.number;
    EXPECT_EQ(c.status, EFI_SUCCESS) << "refused for " << c.number;
    out.push_back(c.number);
  }
  return out;
}

struct WalkCase {
  const char* name;
  uint8_t family;
  std::vector<uint8_t> apicIds;
  int bsp;  // machine index = slot index (ascending APIC IDs)
  std::vector<UINTN> expected;
};
void PrintTo(const WalkCase& c, std::ostream* os) {
  *os << c.name;
}

class ApDisable : public ::testing::TestWithParam<WalkCase> {};

// Installing the power-down protocol disables every AP once; a second
// installation finds the event closed.
TEST_P(ApDisable, DisablesEveryApOnceAndLeavesTheBootProcessor) {
  const WalkCase& c = GetParam();
  BootedMachine m(BoardJson(c.apicIds, c.bsp, c.family));
  std::vector<UINTN> first, second;
  std::vector<UINT32> flags;
  auto run = m.Boot([&](Booted& b) {
    ASSERT_EQ(b.entryStatus, EFI_SUCCESS);
    Record();
    auto& db = m.firmware().Get<sim::fw::ProtocolDatabase>();
    db.InstallOnNewHandle(kPlatformPowerDownProtocolGuid, nullptr);
    first = Numbers(false);
    gCalls.clear();
    db.InstallOnNewHandle(kPlatformPowerDownProtocolGuid, nullptr);
    second = Numbers(false);
    for (UINTN n = 0; n < c.apicIds.size(); ++n) {
      EFI_PROCESSOR_INFORMATION info{};
      b.mp->GetProcessorInfo(b.mp, n, &info);
      flags.push_back(info.StatusFlag);
    }
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(first, c.expected);
  EXPECT_TRUE(second.empty()) << "the event was closed after the first run";
  for (size_t n = 0; n < flags.size(); ++n) {
    EXPECT_EQ(flags[n] & PROCESSOR_ENABLED_BIT, static_cast<int>(n) == c.bsp ? PROCESSOR_ENABLED_BIT : 0u)
        << "processor " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, ApDisable,
                         ::testing::Values(WalkCase{"f17h_bsp0", 0x17, {0, 1, 2, 3}, 0, {3, 2, 1}},
                                           WalkCase{"f17h_bsp2", 0x17, {0, 1, 2, 3}, 2, {3, 1, 0}},
                                           WalkCase{"f17h_bsp_last", 0x17, {0, 2, 4, 6}, 3, {2, 1, 0}},
                                           WalkCase{"f15h_bsp1", 0x15, {0, 1, 2, 3}, 1, {3, 2, 0}},
                                           WalkCase{"f17h_one", 0x17, {0}, 0, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

class ApEnable : public ::testing::TestWithParam<WalkCase> {};

// Family 15h: with APs disabled, the first power-up protocol enables every
// AP and closes its event; the second finds all enabled and keeps its event
// armed, so a third installation runs it again.
TEST_P(ApEnable, EnablesEveryApAndKeepsTheEventWhileAllAreEnabled) {
  const WalkCase& c = GetParam();
  BootedMachine m(BoardJson(c.apicIds, c.bsp, c.family));
  std::vector<UINTN> enabled;
  int countsAfterFirst = 0, countsAfterAlt = 0, countsAfterAltAgain = 0;
  size_t callsAfterAlt = 0;
  auto run = m.Boot([&](Booted& b) {
    ASSERT_EQ(b.entryStatus, EFI_SUCCESS);
    for (UINTN n = 0; n < c.apicIds.size(); ++n) {
      if (static_cast<int>(n) != c.bsp) b.mp->EnableDisableAP(b.mp, n, false, nullptr);
    }
    Record();
    auto& db = m.firmware().Get<sim::fw::ProtocolDatabase>();
    db.InstallOnNewHandle(kPlatformPowerUpProtocolGuid, nullptr);
    enabled = Numbers(true);
    countsAfterFirst = gCountCalls;
    gCalls.clear();
    db.InstallOnNewHandle(kPlatformPowerUpAltProtocolGuid, nullptr);
    callsAfterAlt = gCalls.size();
    countsAfterAlt = gCountCalls;
    db.InstallOnNewHandle(kPlatformPowerUpAltProtocolGuid, nullptr);
    countsAfterAltAgain = gCountCalls;
    db.InstallOnNewHandle(kPlatformPowerUpProtocolGuid, nullptr);
    EXPECT_EQ(gCountCalls, countsAfterAltAgain) << "the first event was closed";
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(enabled, c.expected);
  EXPECT_EQ(countsAfterFirst, 1);
  EXPECT_EQ(callsAfterAlt, 0u);
  EXPECT_EQ(countsAfterAlt, 2);
  EXPECT_EQ(countsAfterAltAgain, 3) << "all enabled: the event stayed armed";
}

INSTANTIATE_TEST_SUITE_P(Boards, ApEnable,
                         ::testing::Values(WalkCase{"f15h_bsp0", 0x15, {0, 1, 2, 3}, 0, {3, 2, 1}},
                                           WalkCase{"f15h_bsp3", 0x15, {0, 1, 2, 3}, 3, {2, 1, 0}},
                                           WalkCase{"f15h_bsp1", 0x15, {1, 3, 5}, 1, {2, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// One processor: the enabling callback finds everything enabled and calls
// nothing, and its event stays armed.
TEST(ApEnableOneProcessor, CallsNothingAndStaysArmed) {
  BootedMachine m(BoardJson({0}, 0, 0x15));
  auto run = m.Boot([&](Booted& b) {
    ASSERT_EQ(b.entryStatus, EFI_SUCCESS);
    Record();
    auto& db = m.firmware().Get<sim::fw::ProtocolDatabase>();
    db.InstallOnNewHandle(kPlatformPowerUpProtocolGuid, nullptr);
    db.InstallOnNewHandle(kPlatformPowerUpProtocolGuid, nullptr);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(gCountCalls, 2);
}

// Family 17h registers no enabling callback: disabled APs stay disabled.
TEST(ApEnableFamily17h, IsNotRegistered) {
  BootedMachine m(BoardJson({0, 1, 2, 3}, 0, 0x17));
  auto run = m.Boot([&](Booted& b) {
    ASSERT_EQ(b.entryStatus, EFI_SUCCESS);
    auto& db = m.firmware().Get<sim::fw::ProtocolDatabase>();
    db.InstallOnNewHandle(kPlatformPowerDownProtocolGuid, nullptr);
    Record();
    db.InstallOnNewHandle(kPlatformPowerUpProtocolGuid, nullptr);
    db.InstallOnNewHandle(kPlatformPowerUpAltProtocolGuid, nullptr);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(gCountCalls, 0);
}

// Without the MP services protocol the callback returns at once and its
// event stays armed: a later installation, once the protocol is found,
// disables the APs.
constinit EFI_LOCATE_PROTOCOL gLocate = nullptr;
EFI_STATUS EFIAPI LocateWithoutMpServices(const EFI_GUID* guid, VOID* registration, VOID** interface) {
  if (*guid == EFI_MP_SERVICES_PROTOCOL_GUID) return EFI_NOT_FOUND;
  return gLocate(guid, registration, interface);
}

TEST(ApDisableWithoutMpServices, ReturnsWithItsEventArmed) {
  BootedMachine m(BoardJson({0, 1, 2}, 0, 0x17));
  std::vector<UINTN> whileMissing, afterwards;
  auto run = m.Boot([&](Booted& b) {
    ASSERT_EQ(b.entryStatus, EFI_SUCCESS);
    Record();
    auto& db = m.firmware().Get<sim::fw::ProtocolDatabase>();
    gLocate = b.st->BootServices->LocateProtocol;
    b.st->BootServices->LocateProtocol = LocateWithoutMpServices;
    db.InstallOnNewHandle(kPlatformPowerDownProtocolGuid, nullptr);
    whileMissing = Numbers(false);
    b.st->BootServices->LocateProtocol = gLocate;
    db.InstallOnNewHandle(kPlatformPowerDownProtocolGuid, nullptr);
    afterwards = Numbers(false);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_TRUE(whileMissing.empty());
  EXPECT_EQ(afterwards, (std::vector<UINTN>{2, 1}));
}

}  // namespace
