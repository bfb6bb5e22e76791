// Whole boots of the probe module from scenarios: what the report says the
// probe saw of the firmware (notification order, allocations, Setup, timer
// ticks, protocol notifications, event groups), on the shipped boards.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/scenario/report_json.h"
#include "tests/scenario/scenario_fixture.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;

// Decodes a variable's hex dump into 32-bit words, reading each group of eight digits as four
// little-endian bytes. A tail shorter than eight digits is dropped without notice, so a caller
// that needs an exact count has to check the size of the result.
std::vector<uint32_t> Words(const std::string& hex) {
  std::vector<uint32_t> words;
  for (size_t i = 0; i + 8 <= hex.size(); i += 8) {
    uint32_t w = 0;
    // The bytes are taken from the last to the first, since the highest one comes last in memory:
    // "02000000" is read as 00, 00, 00, 02 and gives 2, not 0x02000000.
    for (int b = 3; b >= 0; --b)
      w = w << 8 | static_cast<uint32_t>(std::stoul(hex.substr(i + 2 * b, 2), nullptr, 16));
    words.push_back(w);
  }
  return words;
}

TEST(ProbeScenario, DefaultBootReportsWhatTheProbeSawOfTheFirmware) {
  const json r = RunShippedScenario("probe").report;
  EXPECT_EQ(r["entry_status"], "EFI_SUCCESS");
  EXPECT_EQ(r["end"]["kind"], "returned");
  EXPECT_EQ(r["board"], "f17h-4p");
  // A lower bound only: the first step alone advances 5000 us, and whatever the rest of the boot
  // takes is added to that.
  EXPECT_GE(r["virtual_time_us"].get<uint64_t>(), 5000u);

  // The whole list is compared, so an extra, missing or reordered debug line fails the test. The
  // tick count in the ready-to-boot line is the same 5 that step 3 returns as TimerTicks.
  const std::vector<std::string> expected = {
      "probe: entry\n",
      "probe: 0 ran while raised, order 2 1\n",
      "probe: pool offset 8, page below limit 1\n",
      "probe: Setup has 406 bytes\n",
      "probe: done, PCD token 5 is 0\n",
      "probe: watched protocol installed (1)\n",
      "probe: ready to boot, timer ticks 5\n",
      "probe: exit boot services\n",
  };
  EXPECT_EQ(DebugTexts(r), expected);
  for (const json& d : r["debug"]) EXPECT_EQ(d["mask"], "0x40");

  // Steps: each as given, with its status and outputs by parameter name.
  ASSERT_EQ(r["steps"].size(), 6u);
  for (const json& s : r["steps"]) EXPECT_EQ(s["status"], "EFI_SUCCESS") << s.dump();
  EXPECT_EQ(r["steps"][0]["advance"], 5000);
  // Comparing whole objects also fails when the call reports an output not named here.
  EXPECT_EQ(r["steps"][3]["out"], json({{"TimerTicks", 5}, {"WatchedInstalls", 1}, {"GroupSignals", 1}}));
  EXPECT_EQ(r["steps"][4]["out"], json({{"Sum", 42}}));

  // The probe's result variable: notification order (TPL_NOTIFY first),
  // one immediate run, pool offset 8 modulo 16, Setup size, PCD token 5.
  const json* result = FindVariable(r, "ProbeResult");
  // FindVariable returns a pointer into the report, or null for an unknown name. The assertion
  // stops the test before the pointer is dereferenced, and the report must outlive it.
  ASSERT_NE(result, nullptr);
  EXPECT_EQ((*result)["attributes"], "0x3");
  const std::vector<uint32_t> words = Words((*result)["data"].get<std::string>());
  // Eight words are 32 bytes, or 64 hex digits. This has to hold before the indexing below.
  ASSERT_EQ(words.size(), 8u);
  EXPECT_EQ(words[0], 2u);
  EXPECT_EQ(words[1], 1u);
  EXPECT_EQ(words[4], 1u);
  EXPECT_EQ(words[5], 8u);
  EXPECT_EQ(words[6], 406u);

  // Allocations: the kept NVS pool block and page are never freed; the
  // boot-services scratch blocks are.
  const json& nvs = r["allocations"]["by_type"]["EfiACPIMemoryNVS"];
  // The two counts are equal because none of the probe's NVS allocations is freed; one more of
  // them in the probe changes both numbers.
  EXPECT_EQ(nvs["count"], 2);
  EXPECT_EQ(nvs["never_freed_count"], 2);
  EXPECT_EQ(r["allocations"]["by_type"]["EfiBootServicesData"]["never_freed_count"], 0);

  // Set from a record that installs the probe's protocol, and true only if that record names its
  // handle as an integer. The check on the service, by contrast, applies to each record in the
  // list.
  bool installedProbe = false;
  for (const json& p : r["protocols"]) {
    if (p["action"] == "installed" && p["protocol"] == "6C1D7A52-3B9E-4F21-9A47-12E5803DC60B") {
      installedProbe = p["handle"].is_number_integer();
    }
    EXPECT_NE(p["service"], "platform");
  }
  EXPECT_TRUE(installedProbe);
  ASSERT_EQ(r["status_codes"].size(), 1u);
  EXPECT_EQ(r["status_codes"][0]["value"], "0x18050");
}

// One shipped scenario with what its report must show. The APIC IDs stand in the order of the
// report's cpus array, since the test compares them position by position.
struct BoardCase {
  const char* scenario;
  std::vector<int> apicIds;
  int bspApicId;
  const char* setupLine;
  bool family15h;
};

class ProbeOnShippedBoards : public testing::TestWithParam<BoardCase> {};

// The position in the list and the APIC ID are checked separately, which matters on a board with
// gaps: on f17h-6p-gaps the entry at index 3 must carry APIC ID 8.
TEST_P(ProbeOnShippedBoards, BootsWithTheBoardsProcessorsAndSetup) {
  const BoardCase& c = GetParam();
  const json r = RunShippedScenario(c.scenario).report;
  EXPECT_EQ(r["entry_status"], "EFI_SUCCESS");
  EXPECT_EQ(r["end"]["kind"], "returned");
  // Has to stop the test on a mismatch, as the loop indexes both lists with the same counter.
  ASSERT_EQ(r["cpus"].size(), c.apicIds.size());
  for (size_t i = 0; i < c.apicIds.size(); ++i) {
    const json& cpu = r["cpus"][i];
    EXPECT_EQ(cpu["index"], i);
    EXPECT_EQ(cpu["apic_id"], c.apicIds[i]);
    EXPECT_EQ(cpu["bsp"], c.apicIds[i] == c.bspApicId);
    // The APIC base register's BSP flag (bit 8) follows the board's BSP.
    const uint64_t apicBase = HexValue(cpu["msrs"]["0x1b"]);
    // The shift binds tighter than the mask: 0xfee00900 >> 8 is 0xfee009, whose lowest bit is 1,
    // while 0xfee00800 gives 0.
    EXPECT_EQ((apicBase >> 8 & 1) != 0, c.apicIds[i] == c.bspApicId);
    // Checked in both directions: the register must be listed on the family 15h boards and must be
    // absent on the others.
    EXPECT_EQ(cpu["msrs"].contains("0xc001001f"), c.family15h);
  }
  const std::vector<std::string> texts = DebugTexts(r);
  // The text includes its newline and must equal a whole debug line, but the line may stand
  // anywhere in the output.
  EXPECT_NE(std::find(texts.begin(), texts.end(), std::string(c.setupLine)), texts.end());
}

INSTANTIATE_TEST_SUITE_P(
    Boards, ProbeOnShippedBoards,
    testing::Values(BoardCase{"f17h-1p", {0}, 0, "probe: Setup has 406 bytes\n", false},
                    BoardCase{"f17h-4p", {0, 1, 2, 3}, 0, "probe: Setup has 406 bytes\n", false},
                    BoardCase{"f17h-8p", {0, 1, 2, 3, 4, 5, 6, 7}, 0, "probe: Setup has 406 bytes\n", false},
                    BoardCase{"f17h-16p",
                              {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                              0,
                              "probe: Setup has 406 bytes\n",
                              false},
                    BoardCase{"f15h-4p-pkg2", {0, 1, 2, 3}, 0, "probe: Setup has 406 bytes\n", true},
                    BoardCase{"f15h-4p-pkg0", {0, 1, 2, 3}, 0, "probe: Setup has 406 bytes\n", true},
                    BoardCase{"f17h-4p-bsp-high", {0, 1, 2, 3}, 3, "probe: Setup has 406 bytes\n", false},
                    BoardCase{"f17h-6p-gaps", {0, 2, 4, 8, 9, 12}, 0, "probe: Setup has 406 bytes\n", false},
                    BoardCase{"f17h-4p-no-setup", {0, 1, 2, 3}, 0, "probe: no Setup variable\n", false}),
    [](const testing::TestParamInfo<BoardCase>& info) {
      // GoogleTest does not accept a hyphen in a parameter name, so f17h-4p-bsp-high becomes
      // f17h_4p_bsp_high. Names must stay distinct after the replacement.
      std::string name = info.param.scenario;
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// --- how a run ends ---

struct EndCase {
  const char* module;
  const char* kind;
  std::vector<std::string> endKeys;                     // keys the end object must have
  std::vector<std::pair<std::string, std::string>> io;  // port, value of the reported writes, in order
  // Decides two expectations together: whether entry_status is null, and whether the scenario's
  // step ran or is marked not_run.
  bool entryReturned;
};

class RunEnds : public testing::TestWithParam<EndCase> {};

// The single advance step is there to show whether the script was reached. A module that returns
// an error still counts as returned: "failing" has an entry status and its step succeeds.
TEST_P(RunEnds, TheReportNamesHowTheBootEnded) {
  const EndCase& c = GetParam();
  json scenario = {{"name", "end"},
                   {"board", "f17h-1p"},
                   {"module", c.module},
                   {"steps", json::array({json{{"advance", 10}}})}};
  const json r = RunScenarioJson(scenario, EndingModules()).report;
  EXPECT_EQ(r["end"]["kind"], c.kind) << r["end"].dump();
  for (const std::string& key : c.endKeys)
    EXPECT_TRUE(r["end"].contains(key)) << key << " in " << r["end"].dump();
  EXPECT_EQ(r["entry_status"].is_null(), !c.entryReturned);
  // A boot that never returned ran none of its steps.
  EXPECT_EQ(r["steps"][0]["status"], c.entryReturned ? "EFI_SUCCESS" : "not_run");
  std::vector<std::pair<std::string, std::string>> io;
  for (const json& w : r["io"]) io.push_back({w["port"], w["value"]});
  // An empty expectation means that no port write may be reported at all. Otherwise the expected
  // writes are a prefix: "resetting" must begin with 0x42 to port 0x80 and then 0xfe to port 0x64,
  // and later writes are ignored.
  if (c.io.empty()) {
    EXPECT_TRUE(io.empty());
  } else {
    ASSERT_GE(io.size(), c.io.size());
    for (size_t i = 0; i < c.io.size(); ++i) EXPECT_EQ(io[i], c.io[i]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modules, RunEnds,
    testing::Values(EndCase{"faulting", "fault", {"fault", "processor", "access"}, {}, false},
                    EndCase{"hanging", "hung", {"waits", "reason"}, {}, false},
                    EndCase{"halting", "halted", {"waits"}, {}, false},
                    EndCase{"resetting", "reset", {}, {{"0x80", "0x42"}, {"0x64", "0xfe"}}, false},
                    EndCase{"fatal_stop", "fatal_stop", {"code", "cycles"}, {{"0xe0", "0xdead"}}, false},
                    EndCase{"failing", "returned", {}, {}, true}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.module); });

TEST(RunEnds, FaultNamesTheProcessorAndTheAccessAndFatalStopItsCode) {
  const json fault = RunScenarioJson({{"board", "f17h-1p"}, {"module", "faulting"}}, EndingModules()).report;
  EXPECT_EQ(fault["end"]["processor"], 0);
  // The text is the fixture's kUnimplementedMsr, 0xC0DE0001, in lower case; the two have to change
  // together.
  EXPECT_NE(fault["end"]["access"].get<std::string>().find("0xc0de0001"), std::string::npos)
      << fault["end"].dump();
  const json stop = RunScenarioJson({{"board", "f17h-1p"}, {"module", "fatal_stop"}}, EndingModules()).report;
  // The value of kTestFatalCode, 0x00071234, as the report prints it: without leading zeros.
  EXPECT_EQ(stop["end"]["code"], "0x71234");
  EXPECT_EQ(stop["end"]["cycles"], 2);
  const json hung = RunScenarioJson({{"board", "f17h-1p"}, {"module", "hanging"}}, EndingModules()).report;
  // The fragment stops at "spinning on", so the test does not depend on how the awaited location
  // is described.
  EXPECT_NE(hung["end"]["waits"].get<std::string>().find("cpu0 (APIC 0, BSP): spinning on"),
            std::string::npos)
      << hung["end"].dump();
  const json halted = RunScenarioJson({{"board", "f17h-1p"}, {"module", "halting"}}, EndingModules()).report;
  EXPECT_NE(halted["end"]["waits"].get<std::string>().find("halted"), std::string::npos)
      << halted["end"].dump();
  EXPECT_EQ(halted["cpus"][0]["state"], "halted");
  const json failing = RunScenarioJson({{"board", "f17h-1p"}, {"module", "failing"}}, EndingModules()).report;
  EXPECT_EQ(failing["entry_status"], "EFI_OUT_OF_RESOURCES");
}

}  // namespace
}  // namespace bootcpu_test
