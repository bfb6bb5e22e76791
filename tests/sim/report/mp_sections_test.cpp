// The multiprocessor report sections: the processor table read from the
// driver's module state with slot procedures by routine name, the MSR
// names, and the new sections of a procedure run against the schema.
#include <gtest/gtest.h>

#include <fstream>

#include "interrupts/default_exception_handler.h"
#include "mp/ap_code.h"
#include "mp/bsp_role.h"
#include "mp/processor_table.h"
#include "mp/smi_masking.h"
#include "sim/memory/image_reload.h"
#include "sim/report/mp_sections.h"
#include "sim/report/msr_names.h"
#include "sim/report/routine_names.h"
#include "sim/report/text.h"
#include "sim/report/timeline.h"
#include "sim/report/timeline_spans.h"
#include "tests/scenario/mp_services_double.h"
#include "tests/sim/report/schema_validator.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;

TEST(ProcessorTableSection, AbsentWhileNullThenEverySlotInOrderWithRoutineNames) {
  // The driver's data as a freshly loaded image has it, whatever an earlier
  // boot in this process left in it.
  sim::RestoreDriverData();
  // The test needs the null state as its starting point; if the reload did not bring it back, the
  // next check would mean nothing.
  ASSERT_EQ(mProcessorTable, nullptr);
  EXPECT_TRUE(sim::report::ProcessorTableSection().is_null());
  // The initialisers follow the field order procedure, argument, stack top, APIC ID, state. The
  // three slots cover the BSP mark, a slot with a procedure, and a parked one without.
  AP_SLOT slots[3] = {};
  slots[0] = {kBspSlotMark, 0, 0, 4, kApAwake};
  slots[1] = {reinterpret_cast<uint64_t>(&SetBspRole), 0x2, 0x1000, 6, kApAwake};
  slots[2] = {0, 0, 0x2000, 9, kApParked};
  PROCESSOR_TABLE table{};
  table.Slots = slots;
  table.ProcessorCount = 3;
  table.BspIndex = 0;
  table.BusyCount = 1;
  table.HaltedCount = 1;
  // The enable flags are a separate global, not part of the slot. Only the first two are set, so
  // the section, which shows one flag per processor in the table, must give 1, 1, 0.
  mApEnabled[0] = mApEnabled[1] = 1;
  // The section takes no argument and reads the driver's global, so the local table has to be
  // published there for the call.
  mProcessorTable = &table;
  const json t = sim::report::ProcessorTableSection();
  // Cleared before the checks, not after them: a failing ASSERT returns at once and would leave
  // the global pointing at a dead stack object for later tests in this process.
  mProcessorTable = nullptr;
  mApEnabled[0] = mApEnabled[1] = 0;
  ASSERT_EQ(t["slots"].size(), 3u);
  // The mark in slot 0 is not a code address, so it gets the word "bsp" instead of a routine
  // lookup; a zero procedure becomes null.
  EXPECT_EQ(t["slots"][0]["Procedure"], "bsp");
  EXPECT_EQ(t["slots"][1]["Procedure"], "SetBspRole");
  EXPECT_EQ(t["slots"][1]["Argument"], "0x2");
  EXPECT_EQ(t["slots"][2]["Procedure"], nullptr);
  EXPECT_EQ(t["slots"][2]["State"], "parked");
  EXPECT_EQ(t["slots"][2]["ApicId"], 9);
  EXPECT_EQ(t["slots"][2]["StackTop"], "0x2000");
  EXPECT_EQ(t["BusyCount"], 1);
  EXPECT_EQ(t["HaltedCount"], 1);
  EXPECT_EQ(t["mApEnabled"], json::array({1, 1, 0}));
}

// Covers addresses inside a routine (the halt loop plus 1), addresses inside a relocated copy
// (0x9000 + 2), exact entry points, and an address that belongs to no routine, which comes back as
// hex.
TEST(RoutineNames, KnownRoutinesCopiesAndOthers) {
  struct Case {
    uint64_t address;
    const char* name;
  } const cases[] = {{reinterpret_cast<uint64_t>(ApHaltLoop) + 1, "ApHaltLoop"},
                     {0x9000 + 2, "ApHaltLoop (copy)"},
                     {kApTrampolineAddress, "ApTrampoline (copy)"},
                     {reinterpret_cast<uint64_t>(ApInitialEntry), "ApInitialEntry"},
                     {reinterpret_cast<uint64_t>(&ApIdleLoop), "ApIdleLoop"},
                     {reinterpret_cast<uint64_t>(&DefaultExceptionHandler), "DefaultExceptionHandler"},
                     {0x12345678, "0x12345678"}};
  // The second argument is where the halt loop's copy lies; the trampoline's copy needs no
  // argument because its address is a constant.
  for (const Case& c : cases) EXPECT_EQ(sim::report::RoutineName(c.address, 0x9000), c.name) << c.name;
}

TEST(MsrNames, ByNumberAndFamily) {
  EXPECT_EQ(sim::report::MsrName(0x1B), "APIC_BASE");
  // Base and mask registers alternate from 0x200, so 0x203 is 0x200 + 2 * 1 + 1, the mask of pair
  // 1.
  EXPECT_EQ(sim::report::MsrName(0x203), "MTRRphysMask1");
  EXPECT_EQ(sim::report::MsrName(0xC0010016), "IORR_BASE0");
  EXPECT_EQ(sim::report::MsrName(0xC0010066), "PSTATE2");
  // An unknown number gives an empty string, unlike RoutineName, which falls back to the hex
  // value.
  EXPECT_EQ(sim::report::MsrName(0x12345), "");
}

TEST(MpSections, AProcedureRunConformsToTheSchemaAndRendersAsText) {
  // The first step has no wait event. The second passes a new one, and the third waits up to 100
  // us for it as event 0, long enough for the 20 us procedure. Together they fill the procedure,
  // MSR change and script event sections.
  const json steps = json::array(
      {{{"call", "MpServices.StartupAllAPs"},
        {"args", {{"Procedure", "msr"}, {"ProcedureArgument", {{"write", "0xC0010062"}, {"value", 2}}}}}},
       {{"call", "MpServices.StartupAllAPs"},
        {"args", {{"Procedure", "busy"}, {"ProcedureArgument", {{"us", 20}}}, {"WaitEvent", "new"}}}},
       {{"wait_event", {{"event", 0}, {"limit_us", 100}}}}});
  const json r = RunScenarioJson({{"board", "f17h-4p"}, {"module", "mp_double"}, {"steps", steps}},
                                 MpServicesDoubleModules())
                     .report;
  std::ifstream in(SourcePath("schema/report.schema.json"));
  const json schema = json::parse(in);
  // The validator returns its findings as a list, so the message can show the first one when the
  // report does not conform.
  const std::vector<std::string> errors = ValidateAgainstSchema(schema, r);
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
  // The stand-in wakes with INIT, start-up, start-up: the second is ignored.
  ASSERT_TRUE(r.contains("wake"));
  // The first start-up message takes the processor out of its wait after INIT, so the second finds
  // it running: 2 received, 1 accepted, 1 ignored.
  const json expectedAp = {{"index", 2},
                           {"inits_received", 1},
                           {"inits_accepted", 1},
                           {"startups_received", 2},
                           {"startups_accepted", 1},
                           {"startups_ignored", 1},
                           {"restarts", 0},
                           {"parkings", 0}};
  // Compares the whole object, so a field added to the wake section must be added to the expected
  // value too.
  EXPECT_EQ(r["wake"][2], expectedAp);
  EXPECT_EQ(r["wake"][0]["inits_received"], 0) << "the sender";
  // Its one wake found low memory as preloaded; it gives nothing back.
  ASSERT_TRUE(r.contains("low_memory"));
  const json& low = r["low_memory"];
  // Two StartupAllAPs steps but one wake: the processors stay up between the calls, so low memory
  // is used for starting them only once.
  ASSERT_EQ(low["wakes"].size(), 1u) << low.dump();
  EXPECT_EQ(low["wakes"][0]["target"], "all");
  EXPECT_EQ(low["wakes"][0]["startups"], 2);
  EXPECT_EQ(low["wakes"][0]["intact_before"], true);
  EXPECT_FALSE(low["changed_at_end"].empty());
  for (const char* section : {"procedures", "script_events", "msr_changes", "routines"})
    EXPECT_TRUE(r.contains(section)) << section;
  EXPECT_EQ(r["msr_changes"][3]["changed"]["0xc0010062"]["name"], "PSTATE_CTL");
  EXPECT_EQ(r["msr_changes"][3]["changed"]["0xc0010062"]["after"], "0x2");
  // The procedure runs on the other processors only, so the BSP's own register must not appear
  // among its changes.
  EXPECT_EQ(r["msr_changes"][0]["changed"].count("0xc0010062"), 0u);
  const std::string text = sim::report::RenderText(r);
  EXPECT_NE(text.find("PSTATE_CTL (0xc0010062): 0x0 -> 0x2"), std::string::npos) << text;
  EXPECT_EQ(text.find("0xc0010062=0x0"), std::string::npos);
  // Setting the option to true adds the "number=value" form, here with the value 0x2. The default
  // text above shows the change as before and after, and must not list the old value in that form.
  EXPECT_NE(sim::report::RenderText(r, {true}).find("0xc0010062=0x2"), std::string::npos);
  EXPECT_NE(text.find("procedures:\n  step 0 cpu1 APIC 1 msr"), std::string::npos) << text;
  EXPECT_NE(text.find("script events:\n  event 0 signalled at ["), std::string::npos);
  // Matches across a line break, so it fixes both the wording and the order of cpu0 and cpu1. The
  // sender has zero in each count.
  EXPECT_NE(text.find("wake:\n  cpu0: INIT 0 of 0 taken, start-up 0 of 0 taken (0 ignored), 0 restarts, 0 "
                      "parkings\n  cpu1: INIT 1 of 1 taken, start-up 1 of 2 taken (1 ignored), 0 restarts"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("low memory: preloaded 0x0-0x70, 0x1000-0x1066; changed at the end: 0x"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  wake at 0 us by cpu0 to all others, 2 start-ups: as preloaded before\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace bootcpu_test

namespace bootcpu_test {
namespace {

// Runs the driver's SMI save-and-restore pair once, as a restart does.
EFI_STATUS EFIAPI SmiPairModule(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  // Read once and kept, because the second decision must depend on the state before DisableSmi.
  // Asking again afterwards would find SMIs disabled and never enable them.
  const bool wasEnabled = IsSmiEnabled();
  if (wasEnabled) DisableSmi();
  if (wasEnabled) EnableSmi();
  return EFI_SUCCESS;
}

TEST(MpSections, SmiShowsTheBytesHistoryAndTheSemaphoreTrafficOnBothFamilies) {
  // Both families run the same checks; only the model number is chosen to suit the family.
  for (const char* family : {"0x17", "0x15"}) {
    // The agent entry makes a second party use the semaphore from 0 to 5 us, so the driver's
    // accesses meet other traffic and the agent's history is not empty.
    const json board = {
        {"name", "t"},
        {"cpu", {{"family", family}, {"model", std::string(family) == "0x17" ? "0x01" : "0x60"}}},
        {"smi",
         {{"semaphore_base", "0xFEB00000"},
          {"agent", json::array({json{{"from_us", 0}, {"until_us", 5}}})}}}};
    // The step list is empty because the module does its work in its entry point.
    const json r = RunScenarioJson({{"board", board}, {"module", "smi_pair"}, {"steps", json::array()}},
                                   {{{"smi_pair", SmiPairModule}}, {}})
                       .report;
    ASSERT_TRUE(r.contains("smi")) << family;
    const json& smi = r["smi"];
    // Exactly two writes, 0x80 to disable and 0x0 to enable again. If SMIs had been off at entry
    // the module would have written nothing, so this also proves the starting state.
    ASSERT_EQ(smi["disable_byte"]["writes"].size(), 2u) << smi.dump();
    EXPECT_EQ(smi["disable_byte"]["writes"][0]["after"], "0x80");
    EXPECT_EQ(smi["disable_byte"]["writes"][1]["after"], "0x0");
    EXPECT_EQ(smi["violations"], json::array());
    EXPECT_EQ(smi["semaphore"]["base"], "0xfeb00000");
    EXPECT_FALSE(smi["semaphore"]["accesses"].empty());
    EXPECT_EQ(smi["semaphore"]["agent"][0]["event"], "raised");
    std::ifstream in(SourcePath("schema/report.schema.json"));
    EXPECT_TRUE(ValidateAgainstSchema(json::parse(in), r).empty());
    EXPECT_NE(sim::report::RenderText(r).find("semaphore block at 0xfeb00000:"), std::string::npos);
  }
}

}  // namespace
}  // namespace bootcpu_test

namespace bootcpu_test {
namespace {

// The spans per processor: each AP's wake up to its hand-over, each
// procedure from its start to its return, the BSP's stalls while it waits.
TEST(TimelineSpans, WakeProceduresAndStallsPerProcessor) {
  // The 30 us passed here are the lower bound for the busy spans checked at the end.
  const json steps = json::array({{{"call", "MpServices.StartupAllAPs"},
                                   {"args", {{"Procedure", "busy"}, {"ProcedureArgument", {{"us", 30}}}}}}});
  const bootcpu_sim::ReportedRun run = RunScenarioJson(
      {{"board", "f17h-4p"}, {"module", "mp_double"}, {"steps", steps}}, MpServicesDoubleModules());
  json timeline = sim::report::BuildTimeline(run.record.trace, run.record.processors);
  // The basic timeline already holds events. Remembering its size lets the loop look only at those
  // AddRunSpans appends.
  const size_t before = timeline["traceEvents"].size();
  sim::report::AddRunSpans(run.record, &timeline);
  std::map<std::string, std::set<int>> where;
  // Durations in microseconds, keyed by processor. Each map holds one value per processor, so a
  // later span of the same name would replace an earlier one.
  std::map<int, double> busy, wake, trampoline;
  for (size_t i = before; i < timeline["traceEvents"].size(); ++i) {
    const json& e = timeline["traceEvents"][i];
    // "X" is the trace format's complete event, which carries start and length together, so each
    // span can be asked for "dur" without pairing a begin with an end.
    EXPECT_EQ(e["ph"], "X");
    where[e["name"]].insert(e["tid"].get<int>());
    if (e["name"] == "procedure busy") busy[e["tid"]] = e["dur"];
    if (e["name"] == "wake") wake[e["tid"]] = e["dur"];
    // This span lies within the wake. With the 10 ms wait added it gives the least length the wake
    // may have, 10,000 us more than the trampoline part.
    if (e["name"] == "trampoline and entry routine") trampoline[e["tid"]] = e["dur"];
  }
  EXPECT_EQ(where["wake"], (std::set<int>{1, 2, 3}));
  EXPECT_EQ(where["trampoline and entry routine"], (std::set<int>{1, 2, 3}));
  EXPECT_EQ(where["procedure busy"], (std::set<int>{1, 2, 3}));
  // Only the BSP waits for the others here, so a stall on any other processor fails the test.
  EXPECT_EQ(where["stall"], (std::set<int>{0}));
  // The stand-in waits 10 ms between the INIT and the first start-up IPI.
  for (const auto& [cpu, dur] : wake) EXPECT_GE(dur, trampoline[cpu] + 10'000.0) << cpu;
  for (const auto& [cpu, dur] : busy) {
    EXPECT_GE(dur, 30.0) << cpu;
    // Allows the simulated wait to overshoot by an eighth plus 1 us: 30 + 3.75 + 1 = 34.75 us at
    // most.
    EXPECT_LE(dur, 30.0 + 30.0 / 8 + 1) << cpu;
  }
}

}  // namespace
}  // namespace bootcpu_test
