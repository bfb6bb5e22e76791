// The CPU architectural protocol through script steps on the driver: the
// timer period measured once and kept, on boards with different time-stamp
// counter frequencies, and Init, which resets the system through the
// keyboard controller and never comes back.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "sim/report/report.h"
#include "tests/scenario/scenario_fixture.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;

// A shipped board with the time-stamp counter at `tscHz`.
json Board(const std::string& name, uint64_t tscHz) {
  std::ifstream file(SourcePath("boards/" + name + ".json"));
  json board = json::parse(file);
  board["timing"]["tsc_hz"] = tscHz;
  return board;
}

struct PeriodCase {
  const char* board;
  uint64_t tscHz;
  uint64_t periodFs;
};

class TimerPeriod : public testing::TestWithParam<PeriodCase> {};

TEST_P(TimerPeriod, MeasuredOnceOverTheStallAndKept) {
  const PeriodCase& c = GetParam();
  const json steps = json::parse(R"([
    {"call": "CpuArch.GetTimerValue", "args": {"TimerIndex": 0}},
    {"call": "CpuArch.GetTimerValue", "args": {"TimerIndex": 0}},
    {"call": "CpuArch.GetTimerValue", "args": {"TimerIndex": 1}}
  ])");
  const json r =
      RunScenarioJson({{"name", "timer"}, {"board", Board(c.board, c.tscHz)}, {"steps", steps}}).report;
  ASSERT_EQ(r["entry_status"], "EFI_SUCCESS");
  const json& s = r["steps"];
  EXPECT_EQ(s[0]["status"], "EFI_SUCCESS");
  EXPECT_EQ(s[0]["out"]["TimerPeriod"], c.periodFs);
  EXPECT_EQ(s[1]["out"]["TimerPeriod"], c.periodFs);
  // The second call measures nothing: its counter value is read at once
  // after the first call's 3 ms stall.
  const uint64_t first = s[0]["out"]["TimerValue"];
  const uint64_t second = s[1]["out"]["TimerValue"];
  EXPECT_LT(second - first, c.tscHz / 1000) << "a second 3 ms measurement";
  EXPECT_EQ(s[2]["status"], "EFI_INVALID_PARAMETER");
}

INSTANTIATE_TEST_SUITE_P(Boards, TimerPeriod,
                         testing::Values(PeriodCase{"f17h-4p", 3000000000, 333333},
                                         PeriodCase{"f15h-4p-pkg0", 2000000000, 500000}),
                         [](const auto& info) {
                           std::string name = info.param.board;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

TEST(CpuArchInit, ResetsThroughTheKeyboardControllerAndNeverReturns) {
  const json steps = json::parse(R"([
    {"call": "CpuArch.Init", "args": {"InitType": 0}},
    {"call": "CpuArch.EnableInterrupt"}
  ])");
  const json r = RunScenarioJson({{"name", "init"}, {"board", "f17h-4p"}, {"steps", steps}}).report;
  EXPECT_EQ(r["end"]["kind"], "reset");
  EXPECT_EQ(r["steps"][0]["status"], sim::report::kStepDidNotReturn);
  EXPECT_EQ(r["steps"][1]["status"], sim::report::kStepNotRun);
  ASSERT_FALSE(r["io"].empty());
  const json& last = r["io"].back();
  EXPECT_EQ(last["port"], "0x64");
  EXPECT_EQ(last["value"], "0xfe");
}

}  // namespace
}  // namespace bootcpu_test
