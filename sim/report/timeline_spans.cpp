// Spans derived from the machine's trace and the run record. What the trace
// does not mark is said on the span: the trampoline and the entry routine
// run in the emulator without trace lines of their own, so the wake is one
// span up to the hand-over; a role exchange is traced only where it
// completes, so its span starts there.
#include "sim/report/timeline_spans.h"

#include <map>
#include <optional>

#include "sim/report/routine_names.h"
#include "sim/report/trace_lines.h"

namespace sim::report {

namespace {

using nlohmann::json;

constexpr double kPsPerUs = 1e6;
constexpr char kStall[] = "Stall";

json Span(const std::string& name, int tid, uint64_t fromPs, uint64_t toPs) {
  return {{"ph", "X"},
          {"name", name},
          {"cat", "mp"},
          {"pid", 0},
          {"tid", tid},
          {"ts", static_cast<double>(fromPs) / kPsPerUs},
          {"dur", static_cast<double>(toPs - fromPs) / kPsPerUs}};
}

struct Open {
  std::optional<uint64_t> wake;   // start-up IPI accepted, no hand-over yet
  std::optional<uint64_t> park;   // in a halt loop since
  std::optional<uint64_t> stall;  // inside a firmware Stall since
};

std::optional<uint64_t> AddressIn(const std::string& operands) {
  const size_t hex = operands.find("0x");
  if (hex == std::string::npos) return std::nullopt;
  return std::stoull(operands.substr(hex), nullptr, 16);
}

}  // namespace

void AddRunSpans(const run_record::RunRecord& run, json* timeline) {
  json& events = (*timeline)["traceEvents"];
  std::map<int, Open> open;
  const uint64_t endPs = run.result.endTimePs;
  for (const std::string& line : run.trace) {
    const std::optional<TraceLine> t = ParseTraceLine(line);
    if (!t) continue;
    Open& o = open[t->processor];
    if (o.stall) {
      events.push_back(Span("stall", t->processor, *o.stall, t->timePs));
      o.stall.reset();
    }
    if (t->verb == "firmware" && t->operands.rfind(kStall, 0) == 0) o.stall = t->timePs;
    if (t->verb == "startup") {
      if (o.park) events.push_back(Span("parked", t->processor, *o.park, t->timePs));
      o.park.reset();
      o.wake = t->timePs;
    }
    if (t->verb == "native" && o.wake) {
      json e = Span("wake: trampoline and entry routine", t->processor, *o.wake, t->timePs);
      e["args"] = {{"hand_over_to", RoutineName(AddressIn(t->operands).value_or(0))}};
      events.push_back(e);
      o.wake.reset();
    }
    if (t->verb == "hlt") {
      const std::string routine = RoutineName(AddressIn(t->operands).value_or(0));
      if (routine.rfind("ApHaltLoop", 0) == 0) o.park = t->timePs;
    }
    if (t->verb == "contexts") {
      json e = Span("role exchange", t->processor, t->timePs, t->timePs);
      e["args"] = {{"note", "the trace marks where the exchange completes, not where it began"}};
      events.push_back(e);
    }
  }
  for (const auto& [cpu, o] : open) {
    if (o.wake)
      events.push_back(Span("wake: trampoline and entry routine (no hand-over)", cpu, *o.wake, endPs));
    if (o.park) events.push_back(Span("parked", cpu, *o.park, endPs));
  }
  for (const run_record::ProcedureRun& p : run.procedures) {
    json e = Span("procedure " + p.procedure, p.processor, p.startPs, p.returned ? p.endPs : endPs);
    e["args"] = {{"step", p.step}, {"returned", p.returned}};
    events.push_back(e);
  }
}

}  // namespace sim::report
