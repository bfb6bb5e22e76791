// The report's hand-over sections over whole scenario runs: the S3 page
// decoded from the variable (IDTR, SMM bases by processor with their APIC
// IDs, the 36 MSR entries by name, entry 33 as SYSCFG), the CMOS flag, and
// every AP halted in the ACPI NVS halt loop after exit boot services; no
// section before the events happen.
#include <gtest/gtest.h>

#include "cpuinfo/s3_resume_data.h"
#include "sim/report/text.h"
#include "tests/scenario/report_json.h"
#include "tests/scenario/scenario_fixture.h"

namespace {

using bootcpu_test::HexValue;

nlohmann::json Scenario(const char* board, const nlohmann::json& steps) {
  return {{"name", "hand-over"}, {"description", "hand-over sections"},
          {"board", board},      {"module", "driver"},
          {"seed", 3},           {"steps", steps}};
}

TEST(HandOverSections, DecodeThePageAndWhereEveryApIs) {
  for (const char* board : {"f17h-4p", "f15h-4p-pkg0", "f17h-4p-bsp-high"}) {
    const auto run = bootcpu_test::RunScenarioJson(
        Scenario(board, {{{"signal", "ready_to_boot"}}, {{"exit_boot_services", nlohmann::json::object()}}}));
    const nlohmann::json& r = run.report;
    ASSERT_TRUE(r.contains("s3_resume")) << board;
    const nlohmann::json& s3 = r["s3_resume"];
    EXPECT_TRUE(s3["cmos_flag"]["set"].get<bool>());
    ASSERT_FALSE(s3["page"].is_null());
    EXPECT_EQ(s3["page"]["address"], s3["variable"]["address"]);
    EXPECT_EQ(s3["variable"]["attributes"], "0x3");
    EXPECT_EQ(HexValue(s3["page"]["idtr"]["limit"]), 0xFFFu);
    const nlohmann::json& bases = s3["page"]["smm_bases"];
    ASSERT_EQ(bases.size(), r["processor_table"]["slots"].size()) << board;
    for (size_t i = 0; i < bases.size(); ++i)
      EXPECT_EQ(bases[i]["apic_id"], r["processor_table"]["slots"][i]["ApicId"]) << board << " " << i;
    const nlohmann::json& msrs = s3["page"]["msrs"];
    ASSERT_EQ(msrs.size(), kS3MsrEntries);
    for (uint32_t k = 0; k < kS3MsrEntries; ++k) {
      EXPECT_EQ(HexValue(msrs[k]["msr"]), kS3SaveList.Msr[k]) << k;
      EXPECT_TRUE(msrs[k]["name"].is_string()) << k;
    }
    EXPECT_EQ(msrs[kS3SyscfgEntry]["name"], "SYSCFG");
    ASSERT_TRUE(r.contains("hand_over"));
    int halted = 0;
    for (const nlohmann::json& p : r["hand_over"]["processors"]) {
      if (p["bsp"].get<bool>()) continue;
      EXPECT_EQ(p["state"], "halted") << board;
      EXPECT_EQ(p["memory_type"], "EfiACPIMemoryNVS") << board;
      ++halted;
    }
    EXPECT_EQ(r["hand_over"]["halted_count"], halted);
    const std::string text = sim::report::RenderText(r);
    EXPECT_NE(text.find("MSR entry 33: 0xc0010010 SYSCFG"), std::string::npos);
    EXPECT_NE(text.find("in the halt loop at"), std::string::npos);
  }
}

TEST(HandOverSections, AbsentBeforeTheEvents) {
  const auto run = bootcpu_test::RunScenarioJson(Scenario("f17h-4p", nlohmann::json::array()));
  EXPECT_FALSE(run.report.contains("s3_resume"));
  EXPECT_FALSE(run.report.contains("hand_over"));
}

}  // namespace
