// The family-17h P-state 0 refresh on booted boards: which PCD tokens ask
// for it and which suppress it, the order they are read in, no refresh
// without the PCD database or on family 15h, every processor writing its
// own value back, and APs still busy with another request when it runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpuinfo/pstate_refresh.h"
#include "platform/efi/status.h"
#include "platform/msr.h"
#include "sim/firmware/platform/platform_protocols.h"
#include "tests/mp/mp_services_rig.h"

namespace {

using namespace mp_services_test;
using nlohmann::json;

constexpr uint32_t kPstate0 = msr::PstateDefinition17h::kBase;
constexpr uint64_t kPstate0Base = 0x800000004414088CULL;  // enabled, FID 0x8C, DID 8
const std::vector<uint8_t> kFour = {0, 1, 2, 3};
constexpr int kBsp = 1;

uint64_t OwnPstate0(size_t processor) {
  return kPstate0Base + processor;
}

// A four-processor board whose processors each have their own P-state 0
// (the FID differs), so that a value written from another processor shows.
json Board(uint8_t family, const json& extra) {
  json board = BoardJson(kFour, kBsp, family, extra);
  for (size_t i = 0; i < board["processors"].size(); ++i)
    board["processors"][i]["msrs"] = {{"0xC0010064", OwnPstate0(i)}};
  return board;
}

// The values written to P-state 0, per machine processor.
struct Writes {
  std::vector<std::vector<uint64_t>> values = std::vector<std::vector<uint64_t>>(kFour.size());
  void Watch(sim::Machine& machine) {
    for (int p = 0; p < machine.processor_count(); ++p) {
      machine.processor(p).msrs.SetWriteHook(kPstate0, [this, p](uint64_t, uint64_t written) {
        values[static_cast<size_t>(p)].push_back(written);
        return written;
      });
    }
  }
  void Clear() {
    for (auto& v : values) v.clear();
  }
};

std::vector<std::vector<uint64_t>> EachOwnOnce() {
  std::vector<std::vector<uint64_t>> out;
  for (size_t p = 0; p < kFour.size(); ++p) out.push_back({OwnPstate0(p)});
  return out;
}

struct RefreshCase {
  const char* name;
  json pcd;
  bool refreshed;
};
void PrintTo(const RefreshCase& c, std::ostream* os) {
  *os << c.name;
}

class Refresh : public ::testing::TestWithParam<RefreshCase> {};

// The boot's own refresh, at the end of the sequence.
TEST_P(Refresh, RewritesEveryProcessorsOwnValueOnlyWhenAskedAndNotSuppressed) {
  const RefreshCase& c = GetParam();
  BootedMachine m(Board(0x17, {{"pcd", c.pcd}}));
  Writes writes;
  writes.Watch(m.machine());
  EFI_STATUS entry = 1;
  auto run = m.Boot([&](Booted& b) { entry = b.entryStatus; });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(entry, EFI_SUCCESS);
  EXPECT_EQ(writes.values, c.refreshed ? EachOwnOnce() : std::vector<std::vector<uint64_t>>(kFour.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, Refresh,
    ::testing::Values(RefreshCase{"suppressed", {{"25", 1}, {"648", 5}}, false},
                      RefreshCase{"token_650", {{"25", 0}, {"648", 0}, {"649", 0}, {"650", 1}}, true},
                      RefreshCase{"token_648", {{"648", 1}}, true},
                      RefreshCase{"token_649_high_byte", {{"649", 0x100}}, true},
                      RefreshCase{"token_25_two_does_not_suppress", {{"25", 2}, {"648", 1}}, true},
                      RefreshCase{"no_request", {{"25", 0}}, false},
                      RefreshCase{"nothing_defined", json::object(), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The tokens are read in a fixed order: the three requests, then the
// suppression, each with its width.
TEST(RefreshTokens, AreReadRequestsFirstThenTheSuppression) {
  BootedMachine m(Board(0x17, {{"pcd", {{"25", 1}}}}));
  auto run = m.Boot(nullptr);
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  std::vector<std::pair<UINTN, unsigned>> reads;
  for (const auto& a : m.firmware().Get<sim::fw::PlatformProtocols>().pcd_accesses()) {
    if (a.token == 25 || (a.token >= 648 && a.token <= 650)) reads.push_back({a.token, a.widthBits});
  }
  EXPECT_EQ(reads, (std::vector<std::pair<UINTN, unsigned>>{{648, 16}, {649, 16}, {650, 16}, {25, 8}}));
}

// Without the PCD database every token reads 0: no refresh, and the boot
// completes (no call through a null database).
TEST(RefreshWithoutPcd, DoesNothing) {
  BootedMachine m(Board(0x17, {{"protocols", {{"pcd", false}}}}));
  Writes writes;
  writes.Watch(m.machine());
  EFI_STATUS entry = 1;
  auto run = m.Boot([&](Booted& b) { entry = b.entryStatus; });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(entry, EFI_SUCCESS);
  EXPECT_EQ(writes.values, std::vector<std::vector<uint64_t>>(kFour.size()));
}

// Family 15h models 60h-6Fh end the sequence before the refresh.
TEST(RefreshFamily15h, IsNotMade) {
  BootedMachine m(Board(0x15, {{"pcd", {{"648", 1}}}}));
  Writes writes;
  writes.Watch(m.machine());
  auto run = m.Boot(nullptr);
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(writes.values, std::vector<std::vector<uint64_t>>(kFour.size()));
}

// APs busy with another caller's non-blocking request when the refresh
// runs: it waits for them (StartupAllAPs refuses meanwhile), so every
// processor is still refreshed; an AP busy beyond the wait's bound is
// left out and the boot processor refreshed all the same.
TEST(RefreshWhileApsAreBusy, WaitsForThemWithinItsBound) {
  struct Busy {
    uint64_t us;
    bool apsRefreshed;
  };
  for (const Busy& busy : {Busy{5'000, true}, Busy{kPstateRefreshIdleWaitUs + 50'000, false}}) {
    SCOPED_TRACE(std::to_string(busy.us) + " us busy");
    BootedMachine m(Board(0x17, {{"pcd", {{"648", 1}}}}));
    Writes writes;
    writes.Watch(m.machine());
    auto run = m.Boot([&](Booted& b) {
      writes.Clear();
      EFI_EVENT done = NewRecordingEvent(b.st);
      ASSERT_EQ(b.mp->StartupAllAPs(b.mp, &BusyThenRecord, false, done, 0, reinterpret_cast<VOID*>(busy.us),
                                    nullptr),
                EFI_SUCCESS);
      RefreshPstate0OnAllProcessors();
      WaitForSignal(b.st, 2 * busy.us);
    });
    ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
    std::vector<std::vector<uint64_t>> expected = EachOwnOnce();
    if (!busy.apsRefreshed) {
      for (size_t p = 0; p < expected.size(); ++p) {
        if (static_cast<int>(p) != kBsp) expected[p].clear();
      }
    }
    EXPECT_EQ(writes.values, expected);
  }
}

}  // namespace
