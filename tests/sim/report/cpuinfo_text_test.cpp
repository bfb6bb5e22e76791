// The text form of the processor-information sections, from a shipped
// scenario's report: each record's figures, brand string and cache list,
// the HOB entries, and each notification with its callback and state.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "sim/report/cpuinfo_text.h"
#include "tests/scenario/scenario_fixture.h"

namespace bootcpu_test {
namespace {

TEST(CpuInfoText, RecordsHobEntriesAndNotifications) {
  const nlohmann::json r = RunShippedScenario("cpuinfo-f17h-1p").report;
  std::ostringstream o;
  sim::report::RenderCpuInfoText(o, r);
  const std::string text = o.str();
  for (const char* line : {
           "cpu info (1 records, HOB count 1):\n",
           "signature 0x830f10, features 0x7ed8320b078bfbff, 1 logical processors, microcode 0x8001230\n",
           "    brand \"Simulated x86-64 processor\" at 0x",
           "    P-state 3500 MHz 1050 mV, TSC 3000 MHz\n",
           ": L1 instruction 32 KB assoc 8; L1 data or unified 32 KB assoc 8; L2 data or unified 512 KB "
           "assoc 8; "
           "L3 data or unified 16 MB assoc 9; end 0x0\n",
           "    entry 0: marker 1 signature 0x830f10 features 0x7ed8320b078bfbff low 0x10 APIC 0 version "
           "0x10\n",
           "protocol notifications:\n",
           "  platform power-down protocol -> event ",
           " ApDisableCallback, signalled 1, notified 1, closed\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
}

// A report without the sections renders nothing for them.
TEST(CpuInfoText, NothingWithoutTheSections) {
  std::ostringstream o;
  sim::report::RenderCpuInfoText(o, nlohmann::json::object());
  EXPECT_EQ(o.str(), "");
}

}  // namespace
}  // namespace bootcpu_test
