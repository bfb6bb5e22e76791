// The report's page requests: each one in boot order with its allocate type,
// the ceiling of AllocateMaxAddress or the start asked for by
// AllocateAddress, and its address or status, in the JSON and the text; the
// driver's S3 page among them.
#include <gtest/gtest.h>

#include <string>

#include "sim/report/text.h"
#include "tests/scenario/scenario_fixture.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;

json PageStep(const char* type, uint64_t pages, const char* memory) {
  json args = {{"Type", type}, {"MemoryType", "EfiBootServicesData"}, {"Pages", pages}};
  if (memory != nullptr) args["Memory"] = memory;
  return {{"call", "Probe.AllocatePages"}, {"args", args}};
}

TEST(PageRequestsReport, EachFormWithTheAddressThatCameWithIt) {
  const json scenario = {
      {"board", "f17h-1p"},
      {"module", "probe"},
      {"steps",
       {PageStep("AllocateAnyPages", 2, "0x1234000"), PageStep("AllocateMaxAddress", 1, "0x7fffffff"),
        PageStep("AllocateAddress", 1, "0x1000")}}};
  const json r = RunScenarioJson(scenario).report;
  const json& steps = r["steps"];
  // The steps' requests, after whatever the module asked for itself.
  json pages = json::array();
  for (const json& p : r["allocations"]["pages"]) {
    if (p["memory_type"] == "EfiBootServicesData") pages.push_back(p);
  }
  ASSERT_EQ(pages.size(), 3u) << r["allocations"]["pages"].dump();

  EXPECT_EQ(pages[0]["allocate"], "AllocateAnyPages");
  EXPECT_EQ(pages[0]["pages"], 2);
  EXPECT_EQ(pages[0]["address"], steps[0]["out"]["Memory"]);
  EXPECT_EQ(pages[0]["status"], "EFI_SUCCESS");
  EXPECT_FALSE(pages[0].contains("ceiling")) << "the address passed in is not used";
  EXPECT_FALSE(pages[0].contains("requested"));

  EXPECT_EQ(pages[1]["allocate"], "AllocateMaxAddress");
  EXPECT_EQ(pages[1].value("ceiling", ""), "0x7fffffff");
  EXPECT_EQ(pages[1]["address"], steps[1]["out"]["Memory"]);
  EXPECT_LT(pages[0]["index"].get<uint64_t>(), pages[1]["index"].get<uint64_t>());

  // Low memory is not the arena's: the exact address cannot be had.
  EXPECT_EQ(pages[2]["allocate"], "AllocateAddress");
  EXPECT_EQ(pages[2].value("requested", ""), "0x1000");
  EXPECT_TRUE(pages[2]["address"].is_null());
  EXPECT_EQ(pages[2]["status"], "EFI_NOT_FOUND");

  const std::string text = sim::report::RenderText(r);
  const std::string any = "  pages #" + pages[0]["index"].dump() +
                          ": 2 EfiBootServicesData by AllocateAnyPages -> " +
                          steps[0]["out"]["Memory"].get<std::string>() + "\n";
  const std::string max = "  pages #" + pages[1]["index"].dump() +
                          ": 1 EfiBootServicesData by AllocateMaxAddress at or below 0x7fffffff -> " +
                          steps[1]["out"]["Memory"].get<std::string>() + "\n";
  const std::string exact = "  pages #" + pages[2]["index"].dump() +
                            ": 1 EfiBootServicesData by AllocateAddress at 0x1000 -> EFI_NOT_FOUND\n";
  for (const std::string& line : {any, max, exact}) EXPECT_NE(text.find(line), std::string::npos) << line;
}

// The driver's page requests in boot order: the start-up block below 4 GB,
// one stack page per counted application processor, then the S3 page below
// 4 GB in ACPI NVS memory.
TEST(PageRequestsReport, TheDriversS3PageIsAskedForBelowFourGigabytes) {
  const json r = RunShippedScenario("default").report;
  const json& pages = r["allocations"]["pages"];
  ASSERT_EQ(pages.size(), 3u) << pages.dump();
  EXPECT_EQ(pages[0]["allocate"], "AllocateMaxAddress");
  EXPECT_EQ(pages[0].value("ceiling", ""), "0xffffffff");
  EXPECT_EQ(pages[0]["memory_type"], "EfiBootServicesData");
  EXPECT_EQ(pages[0]["pages"], 1);
  EXPECT_EQ(pages[1]["allocate"], "AllocateAnyPages");
  EXPECT_EQ(pages[1]["memory_type"], "EfiBootServicesData");
  EXPECT_EQ(pages[1]["pages"], 3);
  const json& s3 = pages[2];
  EXPECT_EQ(s3["allocate"], "AllocateMaxAddress");
  EXPECT_EQ(s3.value("ceiling", ""), "0xffffffff");
  EXPECT_EQ(s3["memory_type"], "EfiACPIMemoryNVS");
  EXPECT_EQ(s3["pages"], 1);
  EXPECT_EQ(s3["status"], "EFI_SUCCESS");
}

}  // namespace
}  // namespace bootcpu_test
