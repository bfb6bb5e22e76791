// Spans derived from the machine's trace and the run record. What the trace
// does not mark is said on the span: the wake runs from the INIT the sender
// sent (its ICR write) to the hand-over into compiled code; the trampoline
// and the entry routine run in the emulator without trace lines of their
// own, so they are one span from the accepted start-up IPI to the hand-over;
// a role exchange is traced only where it completes, so its span starts
// there.
#include "sim/report/timeline_spans.h"

#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "platform/local_apic.h"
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

namespace apic = chipset::apic;

struct Open {
  std::optional<uint64_t> init;   // an INIT was sent to it, no hand-over yet
  std::optional<uint64_t> wake;   // start-up IPI accepted, no hand-over yet
  std::optional<uint64_t> park;   // in a halt loop since
  std::optional<uint64_t> stall;  // inside a firmware Stall since
};

std::optional<uint64_t> AddressIn(const std::string& operands) {
  const size_t hex = operands.find("0x");
  if (hex == std::string::npos) return std::nullopt;
  return std::stoull(operands.substr(hex), nullptr, 16);
}

// "mmio-write32 [address] <- value": the value written at `address`.
std::optional<uint64_t> WriteAt(const TraceLine& t, uint64_t address) {
  if (t.verb.rfind("mmio-write", 0) != 0) return std::nullopt;
  const std::string at = "[0x" + [&] {
    char hex[24];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(address));
    return std::string(hex);
  }() + "]";
  if (t.operands.rfind(at, 0) != 0) return std::nullopt;
  const size_t arrow = t.operands.find("<- ");
  if (arrow == std::string::npos) return std::nullopt;
  return std::stoull(t.operands.substr(arrow + 3), nullptr, 16);
}

// The processors an INIT written to the ICR reaches.
std::vector<int> InitTargets(const run_record::RunRecord& run, int sender, const apic::IcrLow& low,
                             uint32_t destination) {
  std::vector<int> out;
  for (int i = 0; i < static_cast<int>(run.apicIds.size()); ++i) {
    const bool hit = low.shorthand() == apic::kShorthandNone               ? run.apicIds[i] == destination
                     : low.shorthand() == apic::kShorthandSelf             ? i == sender
                     : low.shorthand() == apic::kShorthandAllIncludingSelf ? true
                                                                           : i != sender;
    if (hit) out.push_back(i);
  }
  return out;
}

}  // namespace

void AddRunSpans(const run_record::RunRecord& run, json* timeline) {
  json& events = (*timeline)["traceEvents"];
  std::map<int, Open> open;
  std::map<int, uint32_t> icrHigh;  // per sender, the last destination written
  const uint64_t endPs = run.result.endTimePs;
  for (const std::string& line : run.trace) {
    const std::optional<TraceLine> t = ParseTraceLine(line);
    if (!t) continue;
    if (const std::optional<uint64_t> high = WriteAt(*t, apic::kBase + apic::kIcrHigh)) {
      icrHigh[t->processor] = apic::IcrHigh(static_cast<uint32_t>(*high)).destination();
    }
    if (const std::optional<uint64_t> low = WriteAt(*t, apic::kBase + apic::kIcrLow)) {
      const apic::IcrLow icr(static_cast<uint32_t>(*low));
      if (icr.delivery_mode() == apic::kDeliveryInit) {
        for (int target : InitTargets(run, t->processor, icr, icrHigh[t->processor])) {
          if (!open[target].init) open[target].init = t->timePs;
        }
      }
    }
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
      const std::string to = RoutineName(AddressIn(t->operands).value_or(0));
      json e = Span("trampoline and entry routine", t->processor, *o.wake, t->timePs);
      e["args"] = {{"hand_over_to", to}};
      events.push_back(e);
      if (o.init) {
        json w = Span("wake", t->processor, *o.init, t->timePs);
        w["args"] = {{"from", "INIT sent"}, {"hand_over_to", to}};
        events.push_back(w);
      }
      o.wake.reset();
      o.init.reset();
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
