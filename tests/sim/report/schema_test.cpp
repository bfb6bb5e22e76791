// The report's JSON schema (schema/report.schema.json) against the reports
// of every shipped scenario and of every way a run ends, and the validator
// against reports broken on purpose.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/scenario/scenario_fixture.h"
#include "tests/sim/report/schema_validator.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;

// Holds reports and schema to each other from two sides: a report that a run produces must give no
// error, and a conforming report damaged in one place must give an error that names that place.
// Both sides go through ValidateAgainstSchema, with the schema parsed from disk by each call of
// Schema(). Joined flattens the error list into one string, so a conforming report compares equal
// to "" and a failing one prints its errors in the test output.
json Schema() {
  std::ifstream in(SourcePath("schema/report.schema.json"));
  return json::parse(in);
}

std::string Joined(const std::vector<std::string>& errors) {
  std::string s;
  for (const std::string& e : errors) s += e + "\n";
  return s;
}

// One case per shipped scenario, so that the scenarios run side by side.
class ShippedReportSchema : public testing::TestWithParam<std::string> {};

TEST_P(ShippedReportSchema, ReportConforms) {
  const json report = RunShippedScenario(GetParam()).report;
  EXPECT_EQ(Joined(ValidateAgainstSchema(Schema(), report)), "") << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Every, ShippedReportSchema, testing::ValuesIn(ShippedScenarioNames()),
                         [](const auto& info) { return ScenarioTestName(info.param); });

// With an empty list the parameterized suite above would have no case to run and so nothing to
// fail; this test turns that into a failure.
TEST(ReportSchema, ScenariosAreShipped) {
  EXPECT_FALSE(ShippedScenarioNames().empty());
}

TEST(ReportSchema, ReportsOfEveryEndConform) {
  const json schema = Schema();
  for (const char* module : {"faulting", "hanging", "halting", "resetting", "fatal_stop", "failing"}) {
    const json report = RunScenarioJson({{"board", "f17h-4p"}, {"module", module}}, EndingModules()).report;
    EXPECT_EQ(Joined(ValidateAgainstSchema(schema, report)), "") << module;
  }
}

struct Breakage {
  const char* name;
  // A plain function pointer, so the lambdas in the cases below must capture nothing.
  void (*apply)(json& report);
  const char* where;  // the pointer the validator must name
};

class BrokenReports : public testing::TestWithParam<Breakage> {};

TEST_P(BrokenReports, AreRejectedAtThePlaceTheyBreak) {
  json report = RunShippedScenario("probe").report;
  // The report must conform before it is damaged, or an error found below could come from the run
  // and not from the breakage.
  ASSERT_TRUE(ValidateAgainstSchema(Schema(), report).empty());
  GetParam().apply(report);
  const std::vector<std::string> errors = ValidateAgainstSchema(Schema(), report);
  ASSERT_FALSE(errors.empty());
  // A substring is enough, so one breakage may cause further errors. MissingSection looks for the
  // message instead of a path, because a missing key is reported at the object that lacks it, here
  // the root "/".
  EXPECT_NE(Joined(errors).find(GetParam().where), std::string::npos) << Joined(errors);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenReports,
    testing::Values(
        Breakage{"MissingSection", [](json& r) { r.erase("cpus"); }, "missing required key \"cpus\""},
        Breakage{"UpperCaseHex", [](json& r) { r["cpus"][0]["msrs"]["0x1b"] = "0xFEE00900"; },
                 "/cpus/0/msrs/0x1b"},
        Breakage{"DecimalString", [](json& r) { r["cpus"][0]["msrs"]["0x1b"] = "4276095232"; },
                 "/cpus/0/msrs/0x1b"},
        Breakage{"CountAsString", [](json& r) { r["virtual_time_us"] = "5000"; }, "/virtual_time_us"},
        Breakage{"UnknownEnd", [](json& r) { r["end"]["kind"] = "crashed"; }, "/end/kind"},
        Breakage{"StatusNumber", [](json& r) { r["entry_status"] = 0; }, "/entry_status"},
        Breakage{"ExtraCpuKey", [](json& r) { r["cpus"][0]["host_pointer"] = "0x7fff0000"; },
                 "/cpus/0/host_pointer"},
        Breakage{"BadGuid", [](json& r) { r["variables"][0]["vendor"] = "a3f5c1d8"; }, "/variables/0/vendor"},
        Breakage{"OddBytes", [](json& r) { r["variables"][0]["data"] = "abc"; }, "/variables/0/data"}),
    [](const testing::TestParamInfo<Breakage>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootcpu_test
