// The procedure library and the StartupAllAPs/StartupThisAP rows, run
// against the MP services stand-in (mp_services_double.h) on a four-processor
// board: each procedure's record on the processor that ran it, the rows'
// Finished and FailedCpuList outputs, WaitEvent "new" with the bounded
// wait_event step, and the refusals of malformed procedure arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/scenario/mp_services_double.h"
#include "tests/scenario/scenario_fixture.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;

json RunDouble(const json& steps, const json& board = "f17h-4p") {
  return RunScenarioJson({{"board", board}, {"module", "mp_double"}, {"steps", steps}},
                         MpServicesDoubleModules())
      .report;
}

// Builds a StartupAllAPs step from default arguments. The extra object is applied as a JSON merge
// patch: a key it repeats replaces the default, a new key is added, and a null value would remove
// the key. A nested empty object survives the merge, which the BusyWithoutUs case relies on.
json AllAps(const char* procedure, const json& extra = json::object()) {
  json args = {{"Procedure", procedure}, {"SingleThread", false}};
  args.merge_patch(extra);
  return {{"call", "MpServices.StartupAllAPs"}, {"args", args}};
}

// Picks the procedure records that belong to one step, counted from 0, in report order. A report
// without a "procedures" key gives an empty array, so callers can ask for the size without testing
// for the key first.
json Ran(const json& report, size_t step) {
  json out = json::array();
  for (const json& p : report.value("procedures", json::array())) {
    if (p["step"] == step) out.push_back(p);
  }
  return out;
}

TEST(ProcedureLibrary, RecordIdentityRunsOnEveryApWithItsApicIdAndWhoAmI) {
  const json r = RunDouble(json::array({AllAps("record_identity")}));
  ASSERT_EQ(r["steps"][0]["status"], "EFI_SUCCESS") << r["steps"][0].dump();
  EXPECT_EQ(r["steps"][0]["out"]["FailedCpuList"], nullptr);
  const json runs = Ran(r, 0);
  // Four processors less the BSP, which makes the request and does not run the procedure itself.
  ASSERT_EQ(runs.size(), 3u) << r.dump();
  std::set<int> seen;
  for (const json& p : runs) {
    const int processor = p["processor"];
    seen.insert(processor);
    EXPECT_EQ(p["apic_id"], processor);  // f17h-4p: APIC IDs 0..3 in board order
    EXPECT_EQ(p["out"]["WhoAmI"], processor);
    EXPECT_TRUE(p["returned"]);
  }
  // Three records with three different numbers mean that each AP ran the procedure once; the set
  // alone would hide a repeated run.
  EXPECT_EQ(seen, (std::set<int>{1, 2, 3}));
}

// Writes the MSR on processor 2 in one step and reads it back on the same processor in the next,
// so the value has to last between two separate requests. The final register dump then shows which
// processors hold it.
TEST(ProcedureLibrary, MsrProcedureWritesOnlyTheApItRunsOn) {
  const json write = {{"call", "MpServices.StartupThisAP"},
                      {"args",
                       {{"Procedure", "msr"},
                        {"ProcessorNumber", 2},
                        {"ProcedureArgument", {{"write", "0xC0010062"}, {"value", 1}}}}}};
  const json read = {
      {"call", "MpServices.StartupThisAP"},
      {"args",
       {{"Procedure", "msr"}, {"ProcessorNumber", 2}, {"ProcedureArgument", {{"read", "0xC0010062"}}}}}};
  const json r = RunDouble(json::array({write, read}));
  // Looking up a missing key in a const json object is undefined in nlohmann::json, so the key is
  // asserted before Ran and the lookups depend on the run. The same reason stands behind the
  // contains check on "value" below.
  ASSERT_TRUE(r.contains("procedures")) << r["steps"].dump() << r["end"].dump();
  ASSERT_EQ(r["steps"][0]["status"], "EFI_SUCCESS") << r["steps"][0].dump();
  EXPECT_EQ(r["steps"][0]["out"]["Finished"], true);
  const json runs = Ran(r, 1);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_TRUE(runs[0]["effect"]["out"].contains("value")) << runs.dump();
  EXPECT_EQ(runs[0]["effect"]["out"]["value"], "0x1");
  EXPECT_EQ(r["cpus"][2]["msrs"]["0xc0010062"], "0x1");
  // The other processors are only required to differ from the written 1; their own starting value
  // is left open.
  EXPECT_NE(r["cpus"][1]["msrs"]["0xc0010062"], "0x1");
  EXPECT_NE(r["cpus"][0]["msrs"]["0xc0010062"], "0x1");
}

// The procedure runs for 500 us against a timeout of 100 us, so all three APs are still busy when
// the call gives up, and all three are listed as failed. The advance of 1000 us covers the
// remaining 400 us; without it the last request would meet APs that are still occupied.
TEST(ProcedureLibrary, BusyOutlastsABlockingTimeoutAndFillsFailedCpuList) {
  const json r = RunDouble(
      json::array({AllAps("busy", {{"ProcedureArgument", {{"us", 500}}}, {"TimeoutInMicroSeconds", 100}}),
                   {{"advance", 1000}},
                   AllAps("record_identity")}));
  EXPECT_EQ(r["steps"][0]["status"], "EFI_TIMEOUT");
  EXPECT_EQ(r["steps"][0]["out"]["FailedCpuList"], json::array({1, 2, 3}));
  // Once the busy procedures came back the APs take the next request.
  EXPECT_EQ(r["steps"][2]["status"], "EFI_SUCCESS");
  for (const json& p : Ran(r, 0)) {
    EXPECT_TRUE(p["returned"]);
    const uint64_t start = p["start_us"], end = p["end_us"];
    // With integer division the bounds are 499 and 501 + 62 = 563 us for a requested 500. The
    // subtraction is unsigned, so an end before the start would wrap to a huge number and fail the
    // upper bound.
    EXPECT_GE(end - start, 499u);
    EXPECT_LE(end - start, 501u + 500u / 8);
  }
}

// The APs are busy for 300 us. The first wait stops after 100 us with the event unsignalled, and
// the second, allowed 1000 us, has to see it signalled.
TEST(ProcedureLibrary, WaitEventIsSignalledWhenEveryApFinishedAndNotBefore) {
  const json r =
      RunDouble(json::array({AllAps("busy", {{"ProcedureArgument", {{"us", 300}}}, {"WaitEvent", "new"}}),
                             {{"wait_event", {{"event", 0}, {"limit_us", 100}}}},
                             {{"wait_event", {{"event", 0}, {"limit_us", 1000}}}}}));
  ASSERT_EQ(r["steps"][0]["status"], "EFI_SUCCESS") << r["steps"][0].dump();
  // The number given to the event that "new" created; the wait_event steps name it by this number.
  EXPECT_EQ(r["steps"][0]["out"]["WaitEvent"], 0);
  EXPECT_EQ(r["steps"][1]["status"], "EFI_TIMEOUT");
  EXPECT_EQ(r["steps"][1]["out"]["signalled"], false);
  EXPECT_EQ(r["steps"][1]["out"]["waited_us"], 100);
  EXPECT_EQ(r["steps"][2]["status"], "EFI_SUCCESS") << r["steps"][2].dump();
  EXPECT_EQ(r["steps"][2]["out"]["signalled"], true);
  // The wait ends at the signalling, not at its limit.
  const int64_t waited = r["steps"][2]["out"]["waited_us"], after = r["steps"][2]["out"]["after_us"];
  EXPECT_LE(std::abs(waited - after), 2) << waited << " " << after;
  // The latest end among the APs. The event may not be signalled before it and at most 2 us after
  // it, which ties the signal to the last AP and not to the first one that finished.
  uint64_t lastEnd = 0;
  for (const json& p : Ran(r, 0)) lastEnd = std::max<uint64_t>(lastEnd, p["end_us"]);
  const uint64_t at = r["steps"][2]["out"]["signalled_at_us"];
  EXPECT_GE(at, lastEnd);
  EXPECT_LE(at, lastEnd + 2);
  // One event with exactly one time in its list: the event was signalled once, at the moment the
  // wait step reported.
  ASSERT_EQ(r["script_events"].size(), 1u);
  EXPECT_EQ(r["script_events"][0]["signalled_us"], json::array({at}));
}

// Four requests, told apart by their step number: two procedures that call the protocol from an
// AP, one that raises vector 6, and one that loads the IDT. The answers of call_mp stand directly
// under "out", while raise_fault and load_idt report theirs under "effect".
TEST(ProcedureLibrary, ApCallsToMpServicesAndFaultsAreRecorded) {
  const json r = RunDouble(json::array(
      {AllAps("call_mp", {{"ProcedureArgument", {{"member", "WhoAmI"}}}}),
       AllAps("call_mp", {{"ProcedureArgument", {{"member", "StartupAllAPs"}}}}),
       {{"call", "MpServices.StartupThisAP"},
        {"args",
         {{"Procedure", "raise_fault"}, {"ProcessorNumber", 1}, {"ProcedureArgument", {{"vector", 6}}}}}},
       {{"call", "MpServices.StartupThisAP"},
        {"args", {{"Procedure", "load_idt"}, {"ProcessorNumber", 3}}}}}));
  for (const json& p : Ran(r, 0)) EXPECT_EQ(p["out"]["ProcessorNumber"], p["processor"]);
  // Starting other processors is reserved for the BSP, so the member called from an AP returns
  // EFI_DEVICE_ERROR. That status is the procedure's output, not the status of the step.
  for (const json& p : Ran(r, 1)) EXPECT_EQ(p["out"]["status"], "EFI_DEVICE_ERROR");
  // An AP after INIT has no IDT: the fault finds no present gate.
  ASSERT_EQ(Ran(r, 2).size(), 1u);
  EXPECT_EQ(Ran(r, 2)[0]["effect"]["out"]["delivered"], false);
  EXPECT_EQ(Ran(r, 2)[0]["effect"]["status"], "EFI_NOT_FOUND");
  // This module built no IDT of the driver's to load.
  EXPECT_EQ(Ran(r, 3)[0]["effect"]["status"], "EFI_NOT_READY");
}

// The inline board has one AP that faults with vector 13 in procedures and one that does not
// answer. StartupAllAPs passes over the silent one, leaving a single record for processor 1;
// naming processor 2 directly gives EFI_NOT_STARTED instead.
TEST(ProcedureLibrary, ABoardProcessorThatFaultsInProceduresAndOneThatNeverAnswers) {
  json board = {{"name", "t"},
                {"cpu", {{"family", "0x17"}, {"model", "0x01"}}},
                {"processors", json::array({json{{"apic_id", 0}, {"bsp", true}},
                                            json{{"apic_id", 1}, {"procedure_fault", 13}},
                                            json{{"apic_id", 2}, {"answers", false}}})}};
  const json r =
      RunDouble(json::array({AllAps("record_identity"),
                             {{"call", "MpServices.StartupThisAP"},
                              {"args", {{"Procedure", "record_identity"}, {"ProcessorNumber", 2}}}}}),
                board);
  const json runs = Ran(r, 0);
  ASSERT_EQ(runs.size(), 1u) << r.dump();
  EXPECT_EQ(runs[0]["processor"], 1);
  EXPECT_EQ(runs[0]["out"]["board_fault"]["vector"], 13);
  EXPECT_EQ(runs[0]["out"]["board_fault"]["delivered"], false);
  EXPECT_EQ(r["steps"][1]["status"], "EFI_NOT_STARTED");
}

// A step that must be refused, with a fragment its error text has to contain.
struct Refusal {
  const char* name;
  json step;
  const char* message;
};

class ProcedureRefusals : public testing::TestWithParam<Refusal> {};

// Besides the status and the message, the report must have no "procedures" key: the arguments are
// refused before any AP has run something.
TEST_P(ProcedureRefusals, NameTheProblem) {
  const Refusal& c = GetParam();
  const json r = RunDouble(json::array({c.step}));
  EXPECT_EQ(r["steps"][0]["status"], "EFI_INVALID_PARAMETER");
  // If the step has no error text, value() supplies an empty string, the fragment is not found,
  // and the check fails with the step printed.
  EXPECT_NE(r["steps"][0].value("error", "").find(c.message), std::string::npos) << r["steps"][0].dump();
  EXPECT_FALSE(r.contains("procedures"));
}

// The first fragment shows that the message for an unknown name lists the known procedures. Event
// 3 and event 0 are refused for the same reason by different steps: no earlier step of the script
// created them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcedureRefusals,
    testing::Values(
        Refusal{"UnknownProcedure", AllAps("spin"), "record_identity, msr"},
        Refusal{"ProcessorGiven", AllAps("msr", {{"ProcedureArgument", {{"read", 16}, {"processor", 1}}}}),
                "\"processor\" is not given"},
        Refusal{"BusyWithoutUs", AllAps("busy", {{"ProcedureArgument", json::object()}}), "us"},
        Refusal{"UnknownMember", AllAps("call_mp", {{"ProcedureArgument", {{"member", "Reset"}}}}),
                "no member"},
        Refusal{"EventNeverCreated", AllAps("record_identity", {{"WaitEvent", 3}}), "never created"},
        Refusal{"NoProcedure",
                {{"call", "MpServices.StartupAllAPs"}, {"args", json::object()}},
                "\"Procedure\" is missing"},
        Refusal{"WaitForNoEvent", {{"wait_event", {{"event", 0}, {"limit_us", 10}}}}, "no event 0"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootcpu_test

namespace bootcpu_test {
namespace {

// The shipped scenarios of the MP-services steps, booted with the stand-in
// instead of the driver: every step's format is accepted and does what it
// says on its board (a late AP, an AP that faults in procedures, an AP the
// count leaves out).
class ShippedMpScenarios : public testing::TestWithParam<const char*> {};

// Loads a shipped scenario file and replaces only its module. The indexes below are positions in
// that file's step list, so inserting or reordering steps in one of the scenarios means changing
// them here.
TEST_P(ShippedMpScenarios, RunWithTheStandIn) {
  std::ifstream in(SourcePath(std::string("scenarios/") + GetParam() + ".json"));
  json scenario = json::parse(in);
  scenario["module"] = "mp_double";
  const json r = RunScenarioJson(scenario, MpServicesDoubleModules()).report;
  const json& steps = r["steps"];
  EXPECT_EQ(steps[1]["out"]["NumberOfProcessors"], 4);
  EXPECT_EQ(steps[2]["status"], "EFI_SUCCESS") << steps[2].dump();
  EXPECT_EQ(Ran(r, 2).size(), 3u);
  // Comparing with the APIC ID works because on these boards an AP's processor number is equal to
  // it.
  for (const json& p : Ran(r, 2)) EXPECT_EQ(p["out"]["WhoAmI"], p["apic_id"]);
  ASSERT_EQ(Ran(r, 3).size(), 1u);
  // APIC_BASE on an AP: enabled, BSP flag clear.
  EXPECT_EQ(Ran(r, 3)[0]["effect"]["out"]["value"], "0xfee00800");
  EXPECT_EQ(steps[4]["status"], "EFI_SUCCESS");
  EXPECT_EQ(steps[5]["status"], "EFI_SUCCESS") << steps[5].dump();
  EXPECT_GE(steps[5]["out"]["after_us"].get<int64_t>(), 299);
}

// File names without directory and extension; the test adds "scenarios/" and ".json".
INSTANTIATE_TEST_SUITE_P(Boards, ShippedMpScenarios,
                         testing::Values("f17h-4p-smi", "f15h-4p-pkg2-smi", "f15h-4p-pkg2-smi-config"));

}  // namespace
}  // namespace bootcpu_test

namespace bootcpu_test {
namespace {

// In the threaded mode the APs run their procedures at once on host
// threads; every run is recorded once, with its own processor's answers.
TEST(ProcedureLibraryThreaded, EveryApRecordsItsOwnIdentity) {
  // The options are built here by hand because RunScenarioJson offers no way to ask for the
  // threaded mode. The call rows it would add are not needed, as the script uses MpServices calls
  // only.
  const json given = {{"board", "f17h-8p"},
                      {"module", "mp_double"},
                      {"steps", json::array({AllAps("record_identity"),
                                             AllAps("busy", {{"ProcedureArgument", {{"us", 20}}}})})}};
  sim::scenario::Scenario s = sim::scenario::LoadScenario(given, SourcePath("boards"));
  sim::scenario::RunOptions options;
  options.modules = sim::scenario::StandardModules(ProbeEntry);
  options.modules["mp_double"] = MpServicesDoubleModule;
  options.threaded = true;
  const json r = bootcpu_sim::RunAndReport(s, options).report;
  ASSERT_EQ(r["steps"][0]["status"], "EFI_SUCCESS") << r["steps"][0].dump();
  // Collected in a set, since the order in which the threads finish is not fixed. Each record is
  // checked against its own processor number, so answers mixed up between threads would show.
  std::set<int> seen;
  for (const json& p : Ran(r, 0)) {
    EXPECT_EQ(p["out"]["WhoAmI"], p["processor"]);
    EXPECT_EQ(p["apic_id"], p["processor"]);
    seen.insert(p["processor"].get<int>());
  }
  EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(Ran(r, 1).size(), 7u);
}

}  // namespace
}  // namespace bootcpu_test
