// Trace-event timeline from the machine's trace.
#include "sim/report/timeline.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "sim/report/trace_lines.h"

namespace sim::report {

namespace {

using nlohmann::json;

// Two accesses of one processor further apart than this (in virtual time)
// end a span of activity: the processor stalled, slept or waited between.
constexpr uint64_t kSpanGapPs = 5'000'000;  // 5 us
constexpr double kPsPerUs = 1e6;
// The local APIC's interrupt command register (low half): a write sends an IPI.
constexpr char kIcrLowWrite[] = "[0xfee00300]";
constexpr std::string_view kWrittenValue = "<- ";

struct Span {
  uint64_t startPs;
  uint64_t lastPs;
  uint64_t accesses;
};

json Event(const char* phase, const std::string& name, int tid, uint64_t ps) {
  return {
      {"ph", phase}, {"name", name}, {"pid", 0}, {"tid", tid}, {"ts", static_cast<double>(ps) / kPsPerUs}};
}

std::string InstantName(const TraceLine& t) {
  if (t.verb == "startup") return "start-up " + t.operands;
  if (t.verb == "interrupt") return "interrupt " + t.operands;
  if (t.verb == "hlt" || t.verb == "park" ||
      (t.verb == "cli;" && t.operands.find("hlt") != std::string::npos)) {
    return "halt";
  }
  if (t.verb == "spin") return "spin forever";
  if (t.verb == "firmware") return "firmware " + t.operands;
  if (t.verb.rfind("mmio-write", 0) == 0 && t.operands.find(kIcrLowWrite) != std::string::npos) {
    return "IPI " + t.operands.substr(t.operands.find(kWrittenValue) + kWrittenValue.size());
  }
  return "";
}

}  // namespace

json BuildTimeline(const std::vector<std::string>& trace, int processors) {
  json events = json::array();
  for (int i = 0; i < processors; ++i) {
    events.push_back({{"ph", "M"},
                      {"name", "thread_name"},
                      {"pid", 0},
                      {"tid", i},
                      {"args", {{"name", "cpu" + std::to_string(i)}}}});
  }
  std::map<int, Span> open;
  auto close = [&](int cpu, const Span& s) {
    json e = Event("X", "running", cpu, s.startPs);
    e["dur"] = static_cast<double>(s.lastPs - s.startPs) / kPsPerUs;
    e["args"] = {{"seam_accesses", s.accesses}};
    events.push_back(e);
  };
  for (const std::string& line : trace) {
    auto t = ParseTraceLine(line);
    if (!t) continue;
    auto it = open.find(t->processor);
    if (it != open.end() && t->timePs > it->second.lastPs + kSpanGapPs) {
      close(t->processor, it->second);
      // The gap: the processor stalled, slept in a wait or was parked.
      json gap = Event("X", "waiting", t->processor, it->second.lastPs);
      gap["dur"] = static_cast<double>(t->timePs - it->second.lastPs) / kPsPerUs;
      events.push_back(gap);
      open.erase(it);
      it = open.end();
    }
    if (it == open.end()) {
      open[t->processor] = {t->timePs, t->timePs, 1};
    } else {
      it->second.lastPs = std::max(it->second.lastPs, t->timePs);
      ++it->second.accesses;
    }
    const std::string instant = InstantName(*t);
    if (!instant.empty()) {
      json e = Event("i", instant, t->processor, t->timePs);
      e["s"] = "t";
      events.push_back(e);
    }
  }
  for (const auto& [cpu, span] : open) close(cpu, span);
  return {{"traceEvents", events}, {"displayTimeUnit", "ns"}};
}

}  // namespace sim::report
