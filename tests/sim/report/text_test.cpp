// The readable report carries the facts of the JSON one: entry status, how
// the run ended (with who waits on what), each step's status and outputs,
// processors with their MSRs in numeric order, debug text and variables.
#include <gtest/gtest.h>

#include "sim/report/text.h"
#include "tests/scenario/report_json.h"
#include "tests/scenario/scenario_fixture.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;

TEST(TextReport, CarriesTheFactsOfTheJsonReport) {
  const std::string text = sim::report::RenderText(RunShippedScenario("probe").report);
  ExpectContains(
      text, {"scenario: probe on board f17h-4p, module probe, seed 1\n", "entry status: EFI_SUCCESS\n",
             "end: returned\n", "{\"args\":{\"A\":2,\"B\":40},\"call\":\"Probe.Add\"}",
             "-> EFI_SUCCESS out {\"Sum\":42}", "cpu0 APIC 0 BSP running\n", "cpu3 APIC 3 wait-for-sipi\n",
             "[0x40] probe: ready to boot, timer ticks 5\n",
             "ProbeResult A3F5C1D8-5E6B-4A0F-8C2D-71B409E65A33", "      000000  0200000001000000"});
  // Every MSR when asked for all, in numeric order: 0x8b before 0x200 before 0xc0010010.
  const std::string all = sim::report::RenderText(RunShippedScenario("probe").report, {.allMsrs = true});
  const size_t patch = all.find("0x8b=");
  const size_t mtrr = all.find("0x200=");
  const size_t syscfg = all.find("0xc0010010=");
  ASSERT_NE(patch, std::string::npos);
  EXPECT_LT(patch, mtrr);
  EXPECT_LT(mtrr, syscfg);
}

TEST(TextReport, NamesTheEndWithItsDetails) {
  const std::string hung = sim::report::RenderText(
      RunScenarioJson({{"board", "f17h-1p"}, {"module", "hanging"}}, EndingModules()).report);
  ExpectContains(hung, {"entry status: -\n", "end: hung, reason no progress\n", "  waits:\n", "spinning on"});
  const std::string fault = sim::report::RenderText(
      RunScenarioJson({{"board", "f17h-1p"}, {"module", "faulting"}}, EndingModules()).report);
  ExpectContains(fault, {"end: fault, fault ", ", processor 0\n", "  access: ", "0xc0de0001"});
}

}  // namespace
}  // namespace bootcpu_test
