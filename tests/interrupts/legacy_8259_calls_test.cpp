// The legacy 8259 service as a script reaches it: a module that runs only the
// constructor steps, `call` steps through the call table, and the report's
// step outputs and port writes. GetInterruptLine names the board's PCI
// device by bus, device and function.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interrupts/legacy_8259.h"
#include "lib/library_tables.h"
#include "tests/scenario/scenario_fixture.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;

EFI_STATUS EFIAPI Legacy8259Module(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  RecordLibraryTables(image, st);
  Legacy8259Constructor(image);
  return EFI_SUCCESS;
}

json RunSteps(const json& steps) {
  return RunScenarioJson({{"board", "f17h-4p"}, {"module", "legacy8259"}, {"steps", steps}},
                         {{{"legacy8259", Legacy8259Module}}, {}})
      .report;
}

json Call(const char* member, json args = json::object()) {
  return {{"call", std::string("Legacy8259.") + member}, {"args", std::move(args)}};
}

// The report's 8-bit port writes, as "port=value".
std::vector<std::string> PortWrites(const json& report) {
  std::vector<std::string> out;
  for (const json& w : report["io"]) {
    if (w["width"] == 8) out.push_back(w["port"].get<std::string>() + "=" + w["value"].get<std::string>());
  }
  return out;
}

TEST(Legacy8259Calls, InterruptLineOfTheBoardsPciDevice) {
  const json r = RunSteps({Call("GetInterruptLine", {{"Bus", 0}, {"Device", 20}, {"Function", 0}}),
                           Call("GetInterruptLine", {{"Bus", 0}, {"Device", 21}, {"Function", 0}})});
  ASSERT_EQ(r["steps"].size(), 2u) << r["steps"].dump();
  EXPECT_EQ(r["steps"][0]["status"], "EFI_SUCCESS") << r["steps"][0].dump();
  EXPECT_EQ(r["steps"][0]["out"], (json{{"Vector", "0x9"}})) << "the board's line, not a vector";
  // A device the board has no PCI I/O for is the script's mistake, said as such.
  EXPECT_EQ(r["steps"][1]["status"], "EFI_INVALID_PARAMETER");
  EXPECT_NE(r["steps"][1].value("error", "").find("no PCI I/O handle for bus 0 device 21 function 0"),
            std::string::npos)
      << r["steps"][1].dump();
}

TEST(Legacy8259Calls, StepsReachTheControllersAndTheReportShowsTheWrites) {
  const json r =
      RunSteps({Call("EnableIrq", {{"Irq", 9}, {"LevelTriggered", true}}), Call("GetVector", {{"Irq", 9}}),
                Call("GetMask"), Call("EndOfInterrupt", {{"Irq", 9}})});
  ASSERT_EQ(r["steps"].size(), 4u);
  for (const json& s : r["steps"]) EXPECT_EQ(s["status"], "EFI_SUCCESS") << s.dump();
  EXPECT_EQ(r["steps"][1]["out"], (json{{"Vector", "0x71"}}));
  EXPECT_EQ(r["steps"][2]["out"], (json{{"LegacyMask", "0xffff"},
                                        {"LegacyEdgeLevel", "0x0"},
                                        {"ProtectedMask", "0xfdff"},
                                        {"ProtectedEdgeLevel", "0x200"}}));
  const std::vector<std::string> expected = {
      // start-up: both initialisation sequences, then every line masked
      "0x20=0x11", "0x21=0x58", "0x21=0x4", "0x21=0x1", "0xa0=0x11", "0xa1=0x70", "0xa1=0x2", "0xa1=0x1",
      "0x21=0xff", "0xa1=0xff", "0x4d0=0x0", "0x4d1=0x0",
      // EnableIrq (9, level-triggered)
      "0x21=0xff", "0xa1=0xfd", "0x4d0=0x0", "0x4d1=0x2",
      // EndOfInterrupt (9): slave, then master
      "0xa0=0x20", "0x20=0x20"};
  EXPECT_EQ(PortWrites(r), expected);
}

}  // namespace
}  // namespace bootcpu_test
