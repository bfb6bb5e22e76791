// SetMemoryAttributes through the CPU architectural protocol the driver
// installs, on the default board booted by the scenario runner: the member
// the initialisation sequence connects answers requests, and its commit
// reaches every processor the start-up woke.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/scenario/report_json.h"
#include "tests/scenario/scenario_fixture.h"

namespace {

using bootcpu_test::HexValue;
using nlohmann::json;

json Call(uint64_t base, uint64_t length, uint64_t attributes) {
  return {{"call", "CpuArch.SetMemoryAttributes"},
          {"args", {{"BaseAddress", base}, {"Length", length}, {"Attributes", attributes}}}};
}

TEST(RequestProtocol, InstalledMemberServesRequestsOnEveryProcessor) {
  const json scenario = {{"name", "mtrr-request"},
                         {"board", "f17h-4p"},
                         {"module", "driver"},
                         {"seed", 1},
                         {"steps",
                          {Call(0, 0x80000000, 0x8), Call(0x7FF00000, 0x100000, 0x1),
                           Call(0x100000, 0x1000, 0), Call(0x100000, 0x100000, 0x4)}}};
  const json r = bootcpu_test::RunScenarioJson(scenario).report;
  ASSERT_EQ(r["entry_status"], "EFI_SUCCESS");
  ASSERT_EQ(r["steps"].size(), 4u);
  EXPECT_EQ(r["steps"][0]["status"], "EFI_SUCCESS");
  EXPECT_EQ(r["steps"][1]["status"], "EFI_SUCCESS");
  EXPECT_EQ(r["steps"][2]["status"], "EFI_UNSUPPORTED");
  EXPECT_EQ(r["steps"][3]["status"], "EFI_UNSUPPORTED");
  // WB [0, 2 GB) with UC [2 GB - 1 MB, 2 GB) punched in it: the block and
  // the hole, formed over the board's 48 address bits, on all four.
  ASSERT_EQ(r["cpus"].size(), 4u);
  for (const json& cpu : r["cpus"]) {
    const json& msrs = cpu["msrs"];
    EXPECT_EQ(HexValue(msrs["0x200"]), 0x6u) << cpu.dump();
    EXPECT_EQ(HexValue(msrs["0x201"]), 0xFFFF80000800ULL);
    EXPECT_EQ(HexValue(msrs["0x202"]), 0x7FF00000u);
    EXPECT_EQ(HexValue(msrs["0x203"]), 0xFFFFFFF00800ULL);
    EXPECT_EQ(HexValue(msrs["0x2ff"]), 0xC00u);
  }
}

}  // namespace
