// The shipped processor-information scenarios on both families: the power
// protocols' boost and AP callbacks with the boot processor in slot 0 and
// elsewhere, protocols installed before the registrations, no PCD database,
// the family-17h P-state 0 refresh, and what the report says about each
// notification.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "sim/board/json_values.h"
#include "tests/scenario/scenario_fixture.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;

constexpr uint64_t kBoostDisableBit = uint64_t{1} << 25;
constexpr char kHwcr[] = "0xc0010015";

using Notification = std::tuple<std::string, uint64_t, bool>;  // callback, notified, closed

std::vector<bool> BoostOff(const json& report) {
  std::vector<bool> out;
  for (const json& c : report["cpus"])
    out.push_back((sim::board::ToU64(c["msrs"][kHwcr], "hwcr") & kBoostDisableBit) != 0);
  return out;
}

std::vector<Notification> DriverNotifications(const json& report) {
  std::vector<Notification> out;
  for (const json& n : report["protocol_notifications"]) {
    if (n["callback"].is_null()) continue;
    out.push_back({n["callback"].get<std::string>(), n["notified"].get<uint64_t>(), n["closed"].get<bool>()});
  }
  return out;
}

// The enabled counts the script's GetNumberOfProcessors steps returned.
std::vector<uint64_t> EnabledCounts(const json& report) {
  std::vector<uint64_t> out;
  for (const json& s : report["steps"]) {
    if (s.value("call", "") == "MpServices.GetNumberOfProcessors")
      out.push_back(s["out"]["NumberOfEnabledProcessors"].get<uint64_t>());
  }
  return out;
}

struct ScenarioCase {
  const char* name;
  std::vector<bool> boostOff;
  std::vector<Notification> notifications;
  std::vector<uint64_t> enabled;
};
void PrintTo(const ScenarioCase& c, std::ostream* os) {
  *os << c.name;
}

class PowerScenarios : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(PowerScenarios, BoostApsAndNotificationsEndAsTheScriptSays) {
  const ScenarioCase& c = GetParam();
  const json r = RunShippedScenario(c.name).report;
  ASSERT_EQ(r["end"]["kind"], "returned") << r["end"].dump();
  EXPECT_EQ(r["entry_status"], "EFI_SUCCESS");
  EXPECT_EQ(BoostOff(r), c.boostOff);
  EXPECT_EQ(DriverNotifications(r), c.notifications);
  EXPECT_EQ(EnabledCounts(r), c.enabled);
}

const std::vector<bool> kAllOn(4, false);
const std::vector<bool> kAllOff(4, true);

INSTANTIATE_TEST_SUITE_P(Shipped, PowerScenarios,
                         ::testing::Values(
                             // Off, on, and the second enabling protocol only closing the boost
                             // event while the AP event stays armed (all enabled).
                             ScenarioCase{"cpuinfo-f15h-boost",
                                          kAllOn,
                                          {{"CoreBoostDisableCallback", 1, true},
                                           {"CoreBoostEnableCallback", 1, true},
                                           {"CoreBoostEnableCallback", 1, true},
                                           {"ApDisableCallback", 1, true},
                                           {"ApEnableCallback", 1, true},
                                           {"ApEnableCallback", 1, false}},
                                          {1, 4}},
                             ScenarioCase{"cpuinfo-f15h-boost-bsp2",
                                          kAllOn,
                                          {{"CoreBoostDisableCallback", 1, true},
                                           {"CoreBoostEnableCallback", 1, true},
                                           {"CoreBoostEnableCallback", 0, false},
                                           {"ApDisableCallback", 1, true},
                                           {"ApEnableCallback", 1, true},
                                           {"ApEnableCallback", 0, false}},
                                          {4}},
                             // Installed before the registrations: nothing ran for them.
                             ScenarioCase{"cpuinfo-f15h-early",
                                          kAllOff,
                                          {{"CoreBoostDisableCallback", 1, true},
                                           {"CoreBoostEnableCallback", 0, false},
                                           {"CoreBoostEnableCallback", 0, false},
                                           {"ApDisableCallback", 1, true},
                                           {"ApEnableCallback", 0, false},
                                           {"ApEnableCallback", 0, false}},
                                          {4, 1}},
                             // No PCD database: boost untouched, both boost events closed.
                             ScenarioCase{"cpuinfo-f15h-no-pcd",
                                          kAllOn,
                                          {{"CoreBoostDisableCallback", 1, true},
                                           {"CoreBoostEnableCallback", 1, true},
                                           {"CoreBoostEnableCallback", 0, false},
                                           {"ApDisableCallback", 1, true},
                                           {"ApEnableCallback", 1, true},
                                           {"ApEnableCallback", 0, false}},
                                          {4}},
                             // Family 17h: the disabling callback only.
                             ScenarioCase{
                                 "cpuinfo-f17h-refresh", kAllOn, {{"ApDisableCallback", 1, true}}, {1}}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) ch = ch == '-' ? '_' : ch;
                           return n;
                         });

// Fault of the original design: with the APs busy, the callback used to set
// the boot processor's bit alone and close its event. Here nothing changes
// while they are busy, and the timer retries until every processor is off.
TEST(PowerScenarioBusyAps, NothingChangesUntilTheRetryReachesEveryProcessor) {
  const json r = RunShippedScenario("cpuinfo-f15h-boost-busy").report;
  ASSERT_EQ(r["end"]["kind"], "returned") << r["end"].dump();
  std::vector<uint64_t> bspReads;
  for (const json& s : r["steps"]) {
    if (s.contains("msr"))
      bspReads.push_back(sim::board::ToU64(s["out"]["value"], "value") & kBoostDisableBit);
  }
  EXPECT_EQ(bspReads, (std::vector<uint64_t>{0, kBoostDisableBit}));
  EXPECT_EQ(BoostOff(r), kAllOff);
  const json& first = r["protocol_notifications"][1];
  ASSERT_EQ(first["callback"], "CoreBoostDisableCallback");
  EXPECT_GT(first["notified"].get<uint64_t>(), 1u) << "run again by its retry timer";
  EXPECT_EQ(first["closed"], true);
}

// The boot processor in slot 2: the AP callbacks leave slot 2 alone and
// reach slot 0.
TEST(PowerScenarioBspElsewhere, SlotZeroIsSwitchedAndTheBootProcessorIsNot) {
  const json r = RunShippedScenario("cpuinfo-f15h-boost-bsp2").report;
  std::vector<std::string> flags;
  for (const json& s : r["steps"]) {
    if (s.value("call", "") == "MpServices.GetProcessorInfo") {
      EXPECT_EQ(s["status"], "EFI_SUCCESS");
      flags.push_back(s["out"]["ProcessorInfoBuffer"]["StatusFlag"].get<std::string>());
    }
  }
  // Slot 0 disabled, slot 2 the enabled boot processor, slot 0 enabled again.
  EXPECT_EQ(flags, (std::vector<std::string>{"0x4", "0x7", "0x6"}));
}

// Family 17h refresh: P-state 0 written with its own value on every
// processor (the MSR log shows the writes; the values stay).
TEST(RefreshScenario, EveryProcessorKeepsItsPstate0) {
  const json r = RunShippedScenario("cpuinfo-f17h-refresh").report;
  ASSERT_EQ(r["end"]["kind"], "returned");
  for (const json& c : r["cpus"]) EXPECT_EQ(c["msrs"]["0xc0010064"], "0x800000004414088c") << c["index"];
  bool readRequest = false;
  for (const json& a : r["pcd"]) readRequest |= a["token"] == 650 && a["value"] == "0x1";
  EXPECT_TRUE(readRequest);
}

// The GetCpuInfo rows: each successful call hands out the record the report
// shows at that index (the same address and contents), the index past the
// last is refused and stores nothing.
TEST(CpuInfoCallRows, DecodeTheRecordTheReportShowsAndRefuseThePastTheLast) {
  struct Expect {
    const char* scenario;
    std::vector<std::string> statuses;
    std::string brand;
    uint64_t logicalCount;
  };
  for (const Expect& e :
       {Expect{"cpuinfo-f15h-boost",
               {"EFI_SUCCESS", "EFI_SUCCESS", "EFI_INVALID_PARAMETER"},
               "Simulated x86-64 processor, family 15h",
               4},
        Expect{"cpuinfo-f17h-refresh", {"EFI_SUCCESS", "EFI_SUCCESS"}, "", 4},
        Expect{
            "cpuinfo-f17h-1p", {"EFI_SUCCESS", "EFI_INVALID_PARAMETER"}, "Simulated x86-64 processor", 1}}) {
    SCOPED_TRACE(e.scenario);
    const json r = RunShippedScenario(e.scenario).report;
    ASSERT_TRUE(r.contains("cpu_info"));
    const json& records = r["cpu_info"]["records"];
    std::vector<std::string> statuses;
    for (const json& s : r["steps"]) {
      if (s.value("call", "") != "CpuInfo.GetCpuInfo") continue;
      statuses.push_back(s["status"].get<std::string>());
      const uint64_t index = s["args"]["Index"].get<uint64_t>();
      if (s["status"] != "EFI_SUCCESS") {
        EXPECT_EQ(s["out"]["Record"], "0x0");
        EXPECT_FALSE(s["out"].contains("RecordContents"));
        continue;
      }
      ASSERT_LT(index, records.size());
      json shown = records[index];
      shown.erase("index");
      EXPECT_EQ(shown["handed_out"], true);
      shown.erase("handed_out");
      EXPECT_EQ(s["out"]["Record"], shown["address"]);
      EXPECT_EQ(s["out"]["RecordContents"], shown);
      EXPECT_EQ(shown["brand_string"], e.brand);
      EXPECT_EQ(shown["logical_processor_count"], e.logicalCount);
      EXPECT_EQ(shown["caches"]["entries"].size(), 4u);
      EXPECT_EQ(shown["caches"]["end"], "0x0");
    }
    EXPECT_EQ(statuses, e.statuses);
  }
}

// On boards that fill fresh pool with a pattern, no record field and no
// cache-entry byte the collection leaves unwritten shows it: the record
// array and its blocks are cleared when they are allocated.
TEST(CpuInfoFreshMemory, NoFieldShowsThePattern) {
  for (const char* scenario : {"cpuinfo-f15h-boost", "cpuinfo-f17h-refresh", "cpuinfo-f17h-1p"}) {
    SCOPED_TRACE(scenario);
    const json records = RunShippedScenario(scenario).report["cpu_info"]["records"];
    ASSERT_FALSE(records.empty());
    for (const json& r : records) {
      for (const auto& [name, value] : r["reserved"].items()) EXPECT_EQ(value, "0x0") << name;
      for (const json& c : r["caches"]["entries"]) {
        EXPECT_EQ(c["reserved"], "0x0");
        EXPECT_EQ(c["reserved_tail"], "0x0");
      }
    }
  }
}

// Family 17h: every processor's HOB entry carries its own APIC ID (the BSP
// in slot 2 included); family 15h leaves the entries alone.
TEST(CpuInfoHobScenarios, EntriesByFamily) {
  const json f17 = RunShippedScenario("cpuinfo-f17h-refresh").report["cpu_info"]["hob"];
  ASSERT_EQ(f17["entries"].size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(f17["entries"][i]["marker"], 1);
    EXPECT_EQ(f17["entries"][i]["apic_id"], i);
  }
  const json f15 = RunShippedScenario("cpuinfo-f15h-boost").report["cpu_info"]["hob"];
  for (const json& entry : f15["entries"]) EXPECT_EQ(entry["marker"], 0);
}

}  // namespace
}  // namespace bootcpu_test
