// The multiprocessor report sections, read after the run from the driver's
// module state, the run record and the devices' logs.
#include "sim/report/mp_sections.h"

#include "mp/ap_code.h"
#include "mp/processor_table.h"
#include "sim/board/json_values.h"
#include "sim/devices/board_devices.h"
#include "sim/report/routine_names.h"
#include "sim/report/status_names.h"
#include "sim/report/trace_lines.h"

namespace sim::report {

namespace {

using board::Hex;
using nlohmann::json;

// Builds JSON fragments from the state left by a finished run and attaches them to the report
// through AddMpSections, which skips those that come back null or empty. The processor table is
// reached through the global mProcessorTable, procedures, event signals and trace lines through
// the run record, and the SMI, wake and low-memory data through the machine. Picosecond times
// become whole microseconds by integer division, so 1,999,999 ps is reported as 1. The key names
// form a contract with the text renderer, which looks the values up by the same strings.
constexpr uint64_t kPsPerUs = 1'000'000;

// The byte comes straight from the driver's table, so a value outside the two known states is
// shown as "?" instead of being ruled out.
const char* SlotStateName(uint8_t state) {
  switch (state) {
    case kApAwake:
      return "awake";
    case kApParked:
      return "parked";
    default:
      return "?";
  }
}

// Status is written only for a step that returned; for other progress values the key is absent, so
// readers must test for it.
json StepRecordJson(const run_record::StepRecord& r) {
  json e = {{"out", r.out}};
  if (r.progress == run_record::StepRecord::Progress::kReturned) e["status"] = StatusName(r.status);
  if (!r.error.empty()) e["error"] = r.error;
  return e;
}

// Any offset other than kSemaphoreFlags is called "turn", so a further register would need its own
// case here.
const char* SemaphoreRegisterName(uint32_t offset) {
  return offset == chipset::smi::kSemaphoreFlags ? "flags" : "turn";
}

const char* AgentEventName(devices::SemaphoreBlock::AgentEvent::Kind kind) {
  switch (kind) {
    case devices::SemaphoreBlock::AgentEvent::Kind::kRaised:
      return "raised";
    case devices::SemaphoreBlock::AgentEvent::Kind::kEntered:
      return "entered";
    case devices::SemaphoreBlock::AgentEvent::Kind::kLeft:
      return "left";
  }
  // The switch has no default, which lets a compiler that checks enum coverage point at a newly
  // added kind; this line only serves values outside the enumerators.
  return "?";
}

// The routine a trace line ran, if it names one.
std::optional<std::string> RoutineOf(const TraceLine& t, uint64_t haltLoopCopy) {
  // A start-up line is resolved by the fixed trampoline address; its operands are not consulted.
  if (t.verb == "startup") return RoutineName(kApTrampolineAddress, haltLoopCopy);
  if (t.verb == "contexts") return std::string("ExchangeContext");
  if (t.verb == "native" || t.verb == "hlt") {
    // The parse starts at the first "0x" and std::stoull stops at the first character that is not
    // a hex digit, so operands such as "0x8000 cpu1" give 0x8000. A line without an address names
    // no routine.
    const size_t hex = t.operands.find("0x");
    if (hex == std::string::npos) return std::nullopt;
    return RoutineName(std::stoull(t.operands.substr(hex), nullptr, 16), haltLoopCopy);
  }
  return std::nullopt;
}

// Zero stands for "no table", so trace lines can still be looked up in a run where the driver
// built none.
uint64_t HaltLoopCopy() {
  return mProcessorTable != nullptr ? reinterpret_cast<uint64_t>(mProcessorTable->HaltLoop) : 0;
}

}  // namespace

json ProcessorTableSection() {
  const PROCESSOR_TABLE* t = mProcessorTable;
  if (t == nullptr) return nullptr;
  json slots = json::array();
  const uint8_t count = t->ProcessorCount;
  // The count comes from the driver's memory, so kMaxProcessors bounds it here and in the
  // mApEnabled loop below. A null Slots pointer leaves this array empty while the counters are
  // still reported.
  for (uint8_t i = 0; i < count && t->Slots != nullptr && i < kMaxProcessors; ++i) {
    const AP_SLOT& s = t->Slots[i];
    const uint64_t procedure = s.Procedure;
    // Procedure has three readings: zero becomes JSON null, kBspSlotMark becomes "bsp", and
    // anything else is taken as a code address. The mark must be tested before the address lookup,
    // because it is not a routine.
    slots.push_back(
        {{"Procedure", procedure == 0              ? json(nullptr)
                       : procedure == kBspSlotMark ? json("bsp")
                                                   : json(RoutineName(procedure, HaltLoopCopy()))},
         {"Argument", Hex(s.Argument)},
         {"State", SlotStateName(s.State)},
         {"ApicId", s.ApicId},
         {"StackTop", Hex(s.StackTop)}});
  }
  json enabled = json::array();
  for (uint8_t i = 0; i < count && i < kMaxProcessors; ++i) enabled.push_back(mApEnabled[i]);
  return {{"BspIndex", t->BspIndex},       {"ProcessorCount", count},         {"BusyCount", t->BusyCount},
          {"HaltedCount", t->HaltedCount}, {"CheckInCount", t->CheckInCount}, {"slots", slots},
          {"mApEnabled", enabled}};
}

json ProceduresSection(const run_record::RunRecord& run) {
  json runs = json::array();
  for (const run_record::ProcedureRun& p : run.procedures) {
    json e = {{"step", p.step},      {"procedure", p.procedure},         {"processor", p.processor},
              {"apic_id", p.apicId}, {"start_us", p.startPs / kPsPerUs}, {"returned", p.returned},
              {"out", p.out}};
    // The end time exists only for a run that returned; the text form checks "returned" before it
    // reads this key.
    if (p.returned) e["end_us"] = p.endPs / kPsPerUs;
    if (!p.error.empty()) e["error"] = p.error;
    // An effect step that started but did not return is still included, without a status; only one
    // that never ran is left out.
    if (p.effect.progress != run_record::StepRecord::Progress::kNotRun)
      e["effect"] = StepRecordJson(p.effect);
    runs.push_back(e);
  }
  return runs;
}

json SmiSection(Machine& machine) {
  const devices::SmiControl& smi = machine.devices().smi;
  const devices::SemaphoreBlock* block = smi.semaphore();
  // A board with a semaphore block gets the section even if nobody wrote the byte, and then shows
  // an empty write list.
  if (block == nullptr && smi.byte_writes().empty()) return nullptr;
  json writes = json::array();
  for (const devices::SmiControl::ByteWrite& w : smi.byte_writes()) {
    writes.push_back({{"time_us", w.timePs / kPsPerUs},
                      {"processor", w.processor},
                      {"before", Hex(w.before)},
                      {"after", Hex(w.after)}});
  }
  json violations = json::array();
  for (const devices::SmiControl::Violation& v : smi.violations()) {
    violations.push_back({{"kind", devices::ViolationKindName(v.kind)},
                          {"time_us", v.timePs / kPsPerUs},
                          {"processor", v.processor},
                          {"value", Hex(v.value)}});
  }
  json out = {{"disable_byte", {{"final", Hex(smi.smi_disable_byte())}, {"writes", writes}}},
              {"violations", violations}};
  // The "semaphore" key exists only when there is a block, and its presence is what the text form
  // tests.
  if (block != nullptr) {
    json accesses = json::array();
    for (const devices::SemaphoreBlock::RegisterAccess& a : block->accesses()) {
      accesses.push_back({{"time_us", a.timePs / kPsPerUs},
                          {"processor", a.processor},
                          {"register", SemaphoreRegisterName(a.offset)},
                          {"write", a.write},
                          {"value", Hex(a.value)}});
    }
    json agent = json::array();
    for (const devices::SemaphoreBlock::AgentEvent& e : block->agent_events()) {
      agent.push_back(
          {{"event", AgentEventName(e.kind)}, {"time_us", e.timePs / kPsPerUs}, {"wish", e.wish}});
    }
    out["semaphore"] = {
        {"base", Hex(smi.semaphore_base().value_or(0))}, {"accesses", accesses}, {"agent", agent}};
  }
  return out;
}

// Lines that do not parse or name no routine are skipped, and the rest are counted over all
// processors together. The halt-loop address is fetched once, as the table no longer changes while
// the trace is read.
json RoutinesSection(const std::vector<std::string>& trace) {
  std::map<std::string, uint64_t> counts;
  const uint64_t copy = HaltLoopCopy();
  for (const std::string& line : trace) {
    const std::optional<TraceLine> t = ParseTraceLine(line);
    if (!t) continue;
    if (std::optional<std::string> routine = RoutineOf(*t, copy)) ++counts[*routine];
  }
  json out = json::object();
  for (const auto& [name, count] : counts) out[name] = count;
  return out;
}

// Per processor, what its local APIC did with the wake's IPIs: the INITs
// and start-up IPIs addressed to it and those it took, the start-up IPIs
// it ignored (after its first since INIT or reset), its restarts and its
// entries into the halt loop. Null when only the BSP ever ran.
json WakeSection(Machine& machine) {
  bool woken = false;
  json out = json::array();
  for (int i = 0; i < machine.processor_count(); ++i) {
    const Processor& p = machine.processor(i);
    const ProcessorCounts& c = p.counts;
    // The test uses IPIs received, not accepted, so a wake that a processor did not take still
    // makes the section appear. IPIs sent to the BSP alone do not, though its row is listed once
    // the section is shown.
    if (i != machine.bsp_index() && (c.initsReceived != 0 || c.sipisReceived != 0)) woken = true;
    out.push_back({{"index", i},
                   {"inits_received", c.initsReceived},
                   {"inits_accepted", c.initsAccepted},
                   {"startups_received", c.sipisReceived},
                   {"startups_accepted", c.sipisAccepted},
                   {"startups_ignored", p.ignoredSipis},
                   {"restarts", c.restarts},
                   {"parkings", c.parkings}});
  }
  return woken ? out : json(nullptr);
}

namespace {

json RangesJson(const std::vector<LowMemoryRange>& ranges) {
  json out = json::array();
  for (const LowMemoryRange& r : ranges) out.push_back({{"start", Hex(r.start)}, {"end", Hex(r.end)}});
  return out;
}

}  // namespace

json LowMemorySection(Machine& machine) {
  const std::vector<LowMemoryRange>& preload = machine.config().lowMemoryPreload;
  // Without a preload there is no reference content to compare low memory with, so the wakes are
  // not listed either.
  if (preload.empty()) return nullptr;
  json wakes = json::array();
  for (const WakeRecord& w : machine.wake_records()) {
    // A wake without a target APIC id is written as the string "all". The text form tells the two
    // cases apart by JSON type, so a real id must stay a number.
    wakes.push_back({{"time_us", w.timePs / kPsPerUs},
                     {"sender", w.sender},
                     {"target", w.targetApicId ? json(*w.targetApicId) : json("all")},
                     {"startups", w.startups},
                     {"intact_before", w.lowMemoryIntact},
                     {"changed_before", RangesJson(w.changed)}});
  }
  return {{"preloaded", RangesJson(preload)},
          {"wakes", wakes},
          {"changed_at_end", RangesJson(machine.LowMemoryChangedRanges())}};
}

// Each builder runs once, in the if's initializer, and its result is then tested. The tests follow
// each builder's convention: null for wake, low memory, table and SMI, an empty object for
// routines, and an empty source vector for procedures and events. A builder that switched from
// null to an empty array would start adding an empty section.
void AddMpSections(const ReportInputs& in, json* report) {
  if (json wake = WakeSection(in.machine); !wake.is_null()) (*report)["wake"] = wake;
  if (json low = LowMemorySection(in.machine); !low.is_null()) (*report)["low_memory"] = low;
  if (json table = ProcessorTableSection(); !table.is_null()) (*report)["processor_table"] = table;
  if (!in.run.procedures.empty()) (*report)["procedures"] = ProceduresSection(in.run);
  if (!in.run.eventSignalsPs.empty()) {
    json events = json::array();
    // An event that was never signalled keeps its entry with an empty list, so the index still
    // matches its position in the run record.
    for (size_t i = 0; i < in.run.eventSignalsPs.size(); ++i) {
      json times = json::array();
      for (uint64_t ps : in.run.eventSignalsPs[i]) times.push_back(ps / kPsPerUs);
      events.push_back({{"index", i}, {"signalled_us", times}});
    }
    (*report)["script_events"] = events;
  }
  if (json smi = SmiSection(in.machine); !smi.is_null()) (*report)["smi"] = smi;
  if (json routines = RoutinesSection(in.run.trace); !routines.empty()) (*report)["routines"] = routines;
}

}  // namespace sim::report
