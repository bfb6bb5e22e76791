// The default scenario boots the driver on the default board, as `make run`
// does: the sequence returns success and leaves its marks in the report (the
// progress code, "Setup" written back, "SetupCpuFeatures", the hardware
// configuration bit on every processor, the S3 page in ACPI NVS memory),
// and the constructor chain's legacy controllers and installations.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/scenario/report_json.h"
#include "tests/scenario/scenario_fixture.h"

namespace {

using bootcpu_test::FindVariable;
using bootcpu_test::HexValue;
using bootcpu_test::InstalledProtocols;
using bootcpu_test::RunShippedScenario;
using nlohmann::json;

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
  // Hardware configuration (MSR 0xC0010015) bit 24 on every processor: the
  // boot processor's early write, then the late MSR settings on all four.
  const json& cpus = r["cpus"];
  ASSERT_EQ(cpus.size(), 4u);
  for (const json& cpu : cpus) {
    const uint64_t hwcr = HexValue(cpu["msrs"]["0xc0010015"]);
    EXPECT_EQ((hwcr >> 24) & 1, 1u) << cpu.dump();
  }
  // ACPI NVS: handler table, return routine, entry copy, stubs, IDT, GDT
  // copy, the application processors' halt loop and the S3 page.
  EXPECT_EQ(r["allocations"]["by_type"]["EfiACPIMemoryNVS"]["count"], 8);
}

TEST(DriverBoot, ConstructorChainProgramsTheLegacyControllersFirstAndInstallsInChainOrder) {
  const json r = RunShippedScenario("default").report;
  // Both initialisation sequences (bases 0x58 and 0x70), then protected mode
  // with every line masked and edge-triggered: the first port writes of the
  // boot.
  const std::vector<std::pair<std::string, std::string>> chain = {
      {"0x20", "0x11"}, {"0x21", "0x58"}, {"0x21", "0x4"},  {"0x21", "0x1"},
      {"0xa0", "0x11"}, {"0xa1", "0x70"}, {"0xa1", "0x2"},  {"0xa1", "0x1"},
      {"0x21", "0xff"}, {"0xa1", "0xff"}, {"0x4d0", "0x0"}, {"0x4d1", "0x0"}};
  ASSERT_GE(r["io"].size(), chain.size());
  for (size_t i = 0; i < chain.size(); ++i) {
    EXPECT_EQ(r["io"][i]["port"], chain[i].first) << i;
    EXPECT_EQ(r["io"][i]["value"], chain[i].second) << i;
  }
  // The heap list (on its own new handle), the 8259 protocol (on the
  // image handle), then the CPU architectural protocol, the MP services and
  // the processor-information protocol of the sequence, in that order, on
  // the driver's new handle.
  const std::vector<json> installed = InstalledProtocols(r);
  ASSERT_EQ(installed.size(), 5u);
  EXPECT_EQ(installed[0]["name"], "HEAP_LIST_PROTOCOL");
  EXPECT_EQ(installed[1]["name"], "EFI_LEGACY_8259_PROTOCOL");
  EXPECT_EQ(installed[1]["service"], "InstallMultipleProtocolInterfaces");
  EXPECT_EQ(installed[2]["name"], "EFI_CPU_ARCH_PROTOCOL");
  EXPECT_NE(installed[0]["handle"], installed[1]["handle"]);
  EXPECT_NE(installed[1]["handle"], installed[2]["handle"]);
  EXPECT_NE(installed[0]["handle"], installed[2]["handle"]);
  EXPECT_EQ(installed[3]["name"], "EFI_MP_SERVICES_PROTOCOL");
  EXPECT_EQ(installed[3]["handle"], installed[2]["handle"]);
  EXPECT_EQ(installed[4]["name"], "CPU_INFO_PROTOCOL");
  EXPECT_EQ(installed[4]["handle"], installed[2]["handle"]);
}

}  // namespace
