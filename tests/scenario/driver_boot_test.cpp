// The default scenario boots the driver on the default board, as `make run`
// does: the sequence returns success and leaves its marks in the report (the
// progress code, "Setup" written back, "SetupCpuFeatures", the hardware
// configuration bit on the boot processor, the S3 page in ACPI NVS memory).
#include <gtest/gtest.h>

#include "tests/scenario/scenario_fixture.h"

namespace {

using bootcpu_test::RunShippedScenario;
using nlohmann::json;

const json* FindVariable(const json& report, const std::string& name) {
  for (const json& v : report["variables"]) {
    if (v["name"] == name) return &v;
  }
  return nullptr;
}

TEST(DriverBoot, DefaultScenarioBootsTheDriver) {
  const json r = RunShippedScenario("default").report;
  EXPECT_EQ(r["module"], "driver");
  EXPECT_EQ(r["entry_status"], "EFI_SUCCESS");
  EXPECT_EQ(r["end"]["kind"], "returned");
  ASSERT_EQ(r["status_codes"].size(), 1u);
  EXPECT_EQ(r["status_codes"][0]["value"], "0x18000");
  const json* features = FindVariable(r, "SetupCpuFeatures");
  ASSERT_NE(features, nullptr);
  EXPECT_EQ((*features)["attributes"], "0x3");
  EXPECT_EQ((*features)["size"], 7);
  ASSERT_NE(FindVariable(r, "Setup"), nullptr);
  // Hardware configuration (MSR 0xC0010015) bit 24 on the boot processor only.
  const json& cpus = r["cpus"];
  for (const json& cpu : cpus) {
    const uint64_t hwcr = std::stoull(cpu["msrs"]["0xc0010015"].get<std::string>(), nullptr, 16);
    EXPECT_EQ((hwcr >> 24) & 1, cpu["bsp"].get<bool>() ? 1u : 0u) << cpu.dump();
  }
  // ACPI NVS: handler table, return routine, entry copy, stubs, IDT, GDT copy
  // and the S3 page.
  EXPECT_EQ(r["allocations"]["by_type"]["EfiACPIMemoryNVS"]["count"], 7);
}

}  // namespace
