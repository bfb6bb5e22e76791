// The report's memory map and faults: the shipped memory-attribute scenarios
// on both families (statuses, every processor's decoded map, agreement, no
// discipline fault), processors that disagree, a discipline fault with its
// processor and MSR, the text and the timeline's commit spans.
#include "sim/report/memory_map_section.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/control_registers.h"
#include "platform/cpu.h"
#include "sim/cpu/mtrr_registers.h"
#include "sim/report/text.h"
#include "tests/scenario/report_json.h"
#include "tests/scenario/scenario_fixture.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;

// Keeps step order, so a status that moves to another step fails the comparison even when the set
// of statuses is the same.
std::vector<std::string> Statuses(const json& report) {
  std::vector<std::string> s;
  for (const json& step : report["steps"]) s.push_back(step["status"].get<std::string>());
  return s;
}

// Flattens the decoded ranges into one string such as "0x0-0xa0000 WB; 0xa0000-0xc0000 UC; ". The
// separator also follows the last range, so expected strings must end in "; " with the space.
std::string Effective(const json& processor) {
  std::string s;
  for (const json& r : processor["effective"])
    s += r["base"].get<std::string>() + "-" + r["end"].get<std::string>() + " " +
         r["type"].get<std::string>() + "; ";
  return s;
}

struct ShippedCase {
  const char* scenario;
  std::vector<std::string> statuses;
  const char* effective;  // every processor's map at the end
};

class MemoryMapScenarios : public testing::TestWithParam<ShippedCase> {};

// Checks the final state of one shipped scenario. Requests that are expected to fail are part of
// the list, so the expected map also proves that they left the earlier ranges as they were.
TEST_P(MemoryMapScenarios, EndWithTheAskedTypesOnEveryProcessor) {
  const json report = RunShippedScenario(GetParam().scenario).report;
  EXPECT_EQ(Statuses(report), GetParam().statuses);
  EXPECT_EQ(report["faults"], json::array());
  const json& map = report["memory_map"];
  EXPECT_TRUE(map["agree"].get<bool>()) << map["disagreements"].dump();
  ASSERT_EQ(map["processors"].size(), 4u);
  for (const json& p : map["processors"]) {
    EXPECT_EQ(Effective(p), GetParam().effective) << "cpu" << p["processor"];
    // Without this check a processor with no recorded commit would pass the loop below without
    // testing anything.
    EXPECT_GT(p["commits"].size(), 0u);
    for (const json& c : p["commits"]) {
      EXPECT_TRUE(c["caches_off"].get<bool>());
      EXPECT_TRUE(c["closed"].get<bool>());
    }
    // A variable range whose mask has gaps, or whose base does not fit its size, would match
    // scattered addresses, so both properties are required of each pair reported.
    for (const json& v : p["variable"]) EXPECT_TRUE(v["contiguous"].get<bool>() && v["aligned"].get<bool>());
  }
}

// The first case has seven successes followed by four refusals, in step order. Each map string is
// compared with each of the four processors, so one string per scenario is enough.
const ShippedCase kShipped[] = {
    {"mtrr-f17h-4p",
     {"EFI_SUCCESS", "EFI_SUCCESS", "EFI_SUCCESS", "EFI_SUCCESS", "EFI_SUCCESS", "EFI_SUCCESS", "EFI_SUCCESS",
      "EFI_UNSUPPORTED", "EFI_ACCESS_DENIED", "EFI_UNSUPPORTED", "EFI_OUT_OF_RESOURCES"},
     "0x0-0xa0000 WB; 0xa0000-0xc0000 WC; 0xc0000-0xe0000 WB; 0xe0000-0x100000 WP; 0x100000-0xc0000000 WB; "
     "0xc0000000-0x100000000 UC; 0x100000000-0x23f000000 WB; 0x23f000000-0x400000000 UC; "},
    {"mtrr-f15h-4p-tom2",
     {"EFI_SUCCESS", "EFI_SUCCESS", "EFI_SUCCESS", "EFI_SUCCESS", "EFI_SUCCESS"},
     "0x0-0xa0000 WB; 0xa0000-0xc0000 UC; 0xc0000-0x100000 WP; 0x100000-0x80000000 WB; "
     "0x80000000-0x100000000 UC; 0x100000000-0x340000000 WB; "},
    // [24G, 32G) stays write-back after the UC page at 2 GB.
    {"mtrr-f17h-4p-enclosing-hole",
     {"EFI_SUCCESS", "EFI_SUCCESS"},
     "0x0-0xa0000 WB; 0xa0000-0xc0000 UC; 0xc0000-0x100000 WP; 0x100000-0x80000000 WB; "
     "0x80000000-0x80001000 UC; 0x80001000-0x800000000 WB; "},
};

// GoogleTest accepts only letters, digits and underscores in a parameter name, so "mtrr-f17h-4p"
// becomes "mtrr_f17h_4p". The cast matters because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Shipped, MemoryMapScenarios, testing::ValuesIn(kShipped), [](const auto& info) {
  std::string name = info.param.scenario;
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

// Every shipped scenario, the ones that never ask for a memory attribute
// too: no MTRR write breaks the discipline and no processor with caches on
// ever holds MTRRs another one with caches on does not.
// One case per shipped scenario, so that the scenarios run side by side.
class ShippedUpdateDiscipline : public testing::TestWithParam<std::string> {};

TEST_P(ShippedUpdateDiscipline, NoMtrrWriteBreaksItAndNoMixedWindow) {
  const json report = RunShippedScenario(GetParam()).report;
  // Comparing with an empty array also demands that the section is present as an array; a null
  // would not be equal to it.
  EXPECT_EQ(report["faults"], json::array()) << GetParam();
  EXPECT_EQ(report["memory_map"]["mixed_windows"], json::array()) << GetParam();
}

// The list of names is read when the tests are registered, so a newly shipped scenario gets its
// own case without a change here.
INSTANTIATE_TEST_SUITE_P(Every, ShippedUpdateDiscipline, testing::ValuesIn(ShippedScenarioNames()),
                         [](const auto& info) { return ScenarioTestName(info.param); });

// Guards the suite above, which covers only what the name list returns: with a nearly empty list
// it would pass while checking almost nothing.
TEST(MemoryMapSection, MoreThanAFewScenariosAreShipped) {
  EXPECT_GT(ShippedScenarioNames().size(), 3u);
}

TEST(MemoryMapSection, SaysWhichProcessorsDisagreeAndIn) {
  // cpu0 has no MTRR settings of its own and serves as the reference. cpu1 gets a 2 GB write-back
  // variable range, cpu2 one 4 KB fixed range with read routing, so each differs from cpu0 in a
  // different way.
  const json board = {
      {"cpu", {{"family", "0x17"}, {"model", "0x31"}}},
      {"processors",
       {{{"apic_id", 0}, {"bsp", true}},
        {{"apic_id", 1},
         {"mtrrs", {{"variable", {{{"base", "0x0"}, {"size", "0x80000000"}, {"type", "WB"}}}}}}},
        {{"apic_id", 2},
         {"mtrrs",
          {{"fixed",
            {{{"base", "0xe0000"}, {"end", "0xe1000"}, {"type", "WP"}, {"read_memory", true}}}}}}}}}};
  const json report = RunScenarioJson({{"board", board}, {"module", "driver"}}).report;
  const json& map = report["memory_map"];
  EXPECT_FALSE(map["agree"].get<bool>());
  EXPECT_EQ(map["compared_with"], 0);
  // The variable range changes cpu1's resulting memory types as well, so "effective" is listed
  // with it. cpu2's fixed range is expected to show up in the routing alone.
  EXPECT_EQ(map["disagreements"], json::parse(R"([{"processor":1,"differs_in":["variable","effective"]},
                            {"processor":2,"differs_in":["fixed_routing"]}])"));
  // Only cpu1 maps this far: base 0 plus size 0x80000000. The figure is thus taken over all
  // processors and not from the reference cpu0.
  EXPECT_EQ(map["highest_address"], "0x80000000") << "the highest end any processor maps";
  EXPECT_EQ(map["processors"][1]["variable"][0]["size"], "0x80000000");
  const std::string text = sim::report::RenderText(report, {});
  EXPECT_NE(text.find("processors disagree with cpu0: cpu1 in variable effective; cpu2 in fixed_routing;"),
            std::string::npos)
      << text;
}

TEST(MemoryMapSection, FaultsNameTheProcessorAndTheMsrAndTheCommitSpansShow) {
  // Uses a bare machine rather than a scenario, so the test itself must supply the CPUID leaf and
  // the MTRR registers the section reads.
  sim::Machine machine(testing_support::Processors({0, 1}));
  for (int i = 0; i < 2; ++i) {
    machine.processor(i).cpuid.Set(sim::mtrr::kLeafAddressSizes, {0x3030, 0, 0, 0});
    // The last register is included in the range. All pairs start at zero on both processors, so
    // they agree until cpu1 writes.
    for (uint32_t n = sim::mtrr::kVariableBaseFirst; n <= sim::mtrr::kVariableMsrLast; ++n)
      machine.processor(i).msrs.Define(n, 0);
    // 0xC00 sets bits 11 and 10, MTRRs enabled and fixed ranges enabled. The write below must find
    // them enabled to raise the expected fault.
    machine.processor(i).msrs.Define(msr::MtrrDefType::kNumber, 0xC00);
  }
  // Turns caches off, writes one base register and turns caches on again, but never disables the
  // MTRRs. That omission is the single fault; the two CR0 writes bound the commit span.
  machine.Spawn(1, [] {
    cpu::WriteCr0(cpu::ReadCr0() | cr::Cr0().set_cd(true).value());
    // Pair n has its base at 0x200 + 2n, so pair 2 is MSR 0x204, the number the fault must name.
    // The value 0x6 is the write-back type at base 0.
    cpu::WriteMsr(sim::mtrr::VariableBaseMsr(2), 0x6);
    cpu::WriteCr0(cpu::ReadCr0() & ~cr::Cr0().set_cd(true).value());
  });
  ASSERT_EQ(machine.Run([] {}).end, sim::RunEnd::kCompleted);
  const json faults = sim::report::FaultsSection(machine);
  ASSERT_EQ(faults.size(), 1u) << faults.dump();
  EXPECT_EQ(faults[0]["processor"], 1);
  EXPECT_EQ(faults[0]["msr"], "0x204");
  EXPECT_EQ(faults[0]["kind"], "mtrr_write_mtrrs_enabled");
  // These two sections are all that the span builder and the text renderer are given here, so
  // neither may depend on the rest of a report.
  json report = {{"faults", faults}, {"memory_map", sim::report::MemoryMapSection(machine)}};
  // Starts with no events, so each span found afterwards was added by the call below.
  json timeline = {{"traceEvents", json::array()}};
  sim::report::AddMtrrCommitSpans(report, &timeline);
  // cpu1's commit, and cpu0 (caches on, no pair) and cpu1 (caches on
  // again with pair 2) mixed from then on.
  std::vector<std::pair<std::string, int>> spans;
  for (const json& e : timeline["traceEvents"]) spans.emplace_back(e["name"], e["tid"]);
  // The order counts: the mixed window comes first with one span per processor involved, then the
  // commit.
  EXPECT_EQ(spans, (std::vector<std::pair<std::string, int>>{{"MTRRs mixed with caches on", 0},
                                                             {"MTRRs mixed with caches on", 1},
                                                             {"MTRR commit (caches off)", 1}}));
  // cpu0 never receives pair 2, so the two processors still differ when the run ends and the
  // window stays open.
  EXPECT_FALSE(report["memory_map"]["mixed_windows"][0]["closed"].get<bool>());
  std::ostringstream text;
  sim::report::RenderMemoryMapText(text, report);
  EXPECT_NE(text.str().find("cpu1 mtrr_write_mtrrs_enabled: msr 0x204 <- 0x6"), std::string::npos)
      << text.str();
}

}  // namespace
}  // namespace bootcpu_test
