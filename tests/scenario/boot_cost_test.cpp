// What a 16-processor boot costs in virtual time against the floor its own
// stalls set (the 10 ms after INIT, the 200 us between the start-up IPIs,
// the restarts' polls, calibrations and non-blocking returns as they come):
// the report gives both, the excess stays under a stated bound on either
// family and with the BSP anywhere in APIC order, and the text report
// prints the figures.
#include <gtest/gtest.h>

#include <string>

#include "sim/report/text.h"
#include "tests/scenario/scenario_fixture.h"

namespace {

using bootcpu_test::RunScenarioJson;
using nlohmann::json;

// The code between the stalls of a whole 16-processor boot: the start-up's
// emulated trampolines and entries, the restarts, and every seam access at
// the board's costs. Measured at 60 us on family 17h; 500 us leaves room
// for the sequence to grow while catching a stall the design does not have
// or a wait that overshoots its condition.
constexpr uint64_t kExcessBoundUs = 500;
constexpr uint64_t kInitDelayUs = 10'000;
constexpr uint64_t kBetweenStartupIpisUs = 200;

struct CostCase {
  std::string name;
  json cpu;
  int bsp;  // machine index of the BSP; APIC IDs are the indices reversed
};

json Board(const CostCase& c) {
  json processors = json::array();
  for (int i = 0; i < 16; ++i) {
    json p = {{"apic_id", 15 - i}};
    if (i == c.bsp) p["bsp"] = true;
    processors.push_back(p);
  }
  return {{"name", "cost-" + c.name}, {"cpu", c.cpu}, {"processors", processors}};
}

uint64_t StallCount(const json& cost, uint64_t us) {
  for (const json& s : cost["stalls"]) {
    if (s["us"] == us) return s["count"];
  }
  return 0;
}

class BootCost : public ::testing::TestWithParam<CostCase> {};

TEST_P(BootCost, SixteenProcessorsStayWithinTheBoundOverTheStallFloor) {
  const json r =
      RunScenarioJson({{"name", "cost"}, {"board", Board(GetParam())}, {"module", "driver"}}).report;
  ASSERT_EQ(r["entry_status"], "EFI_SUCCESS");
  const json& cost = r["boot_cost"];
  ASSERT_TRUE(cost.is_object()) << r["boot_cost"].dump();
  const uint64_t entry = cost["entry_us"], floor = cost["floor_us"], excess = cost["excess_us"];
  EXPECT_GE(entry, floor) << "the entry cannot return before its own stalls have passed";
  EXPECT_EQ(excess, entry - floor);
  EXPECT_LE(excess, kExcessBoundUs) << cost.dump();
  RecordProperty("entry_us", std::to_string(entry));
  RecordProperty("floor_us", std::to_string(floor));
  EXPECT_EQ(StallCount(cost, kInitDelayUs), 1u) << "one broadcast start-up";
  EXPECT_EQ(StallCount(cost, kBetweenStartupIpisUs), 1u);
  EXPECT_GE(floor, kInitDelayUs + kBetweenStartupIpisUs);
  const std::string text = sim::report::RenderText(r, {});
  EXPECT_NE(text.find("boot cost: entry returned at " + std::to_string(entry) + " us, floor " +
                      std::to_string(floor) + " us of stalls, excess " + std::to_string(excess) + " us"),
            std::string::npos)
      << text.substr(0, 400);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, BootCost,
    ::testing::Values(CostCase{"f17h_bsp_first", {{"family", "0x17"}, {"model", "0x31"}}, 0},
                      CostCase{"f17h_bsp_middle", {{"family", "0x17"}, {"model", "0x31"}}, 7},
                      CostCase{
                          "f15h_bsp_last", {{"family", "0x15"}, {"model", "0x60"}, {"package_type", 2}}, 15}),
    [](const ::testing::TestParamInfo<CostCase>& info) { return info.param.name; });

}  // namespace
