// Rendering of a report as text.
#include "sim/report/text.h"
#include "sim/report/text_values.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "sim/report/boot_cost.h"
#include "sim/report/cpuinfo_text.h"
#include "sim/report/interrupts_text.h"
#include "sim/report/library_sections.h"
#include "sim/report/memory_map_section.h"
#include "sim/report/mp_text.h"
#include "sim/report/s3_sections.h"

namespace sim::report {

namespace {

using nlohmann::json;

// Renders the report's JSON as text, one section after another in a fixed order, into a single
// string stream. RenderText drives it: the helpers above it write hex dumps, the run's end and the
// MSR lists, and the Render functions of other files append their own sections to the same stream.
// The report is read as const, where operator[] needs an existing key, so optional keys are tested
// with contains first.
constexpr int kMsrsPerLine = 4;
// Counted in bytes, so a full line holds 64 hex digits.
constexpr size_t kBytesPerLine = 32;

// MSR numbers in numeric order (the JSON object orders them as text).
std::vector<std::pair<uint64_t, std::string>> ByNumber(const json& object) {
  std::vector<std::pair<uint64_t, std::string>> keys;
  for (const auto& [key, value] : object.items())
    keys.push_back({std::strtoull(key.c_str(), nullptr, 16), key});
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Bytes (two hex digits each) as lines of kBytesPerLine with their offset.
void Bytes(std::ostream& o, const std::string& hex) {
  // The position counts digits, two to a byte, so the second line starts at digit 64 and shows
  // offset 000020. The last line may be shorter, and empty data writes no line.
  for (size_t at = 0; at < hex.size(); at += 2 * kBytesPerLine) {
    char offset[24];
    std::snprintf(offset, sizeof offset, "%06zx", at / 2);
    o << "      " << offset << "  " << hex.substr(at, 2 * kBytesPerLine) << "\n";
  }
}

void End(std::ostream& o, const json& end) {
  o << "end: " << Str(end["kind"]);
  // Which of these keys exist depends on how the run ended; those present are printed in this
  // order, not in the JSON's.
  for (const char* k : {"code", "cycles", "fault", "processor", "rip", "exception", "reason"}) {
    if (end.contains(k)) o << ", " << k << " " << Str(end[k]);
  }
  o << "\n";
  if (end.contains("access")) o << "  access: " << Str(end["access"]) << "\n";
  if (end.contains("waits")) o << "  waits:\n    " << Str(end["waits"]) << "\n";
}

// Every MSR, by number, kMsrsPerLine to a line.
void AllMsrs(std::ostream& o, const json& msrs) {
  int column = 0;
  for (const auto& [number, key] : ByNumber(msrs)) {
    o << (column == 0 ? "    " : "  ") << key << "=" << Str(msrs[key]);
    if (++column == kMsrsPerLine) {
      o << "\n";
      column = 0;
    }
  }
  // Ends a line that is only partly filled. Nine MSRs give lines of 4, 4 and 1; with eight, the
  // column is already back at 0 and no blank line appears.
  if (column != 0) o << "\n";
}

// The MSRs the run changed, by name, one to a line.
void ChangedMsrs(std::ostream& o, const json& report, size_t cpu) {
  // A report without the section, or with no entry for this processor, prints nothing. The entries
  // are found by position, so their order must follow the processor index.
  if (!report.contains("msr_changes") || cpu >= report["msr_changes"].size()) return;
  const json& changed = report["msr_changes"][cpu]["changed"];
  for (const auto& [number, key] : ByNumber(changed)) {
    const json& e = changed[key];
    o << "    " << (e.contains("name") ? Str(e["name"]) + " (" + key + ")" : key) << ": " << Str(e["before"])
      << " -> " << Str(e["after"]) << "\n";
  }
}

}  // namespace

std::string RenderText(const json& r, const TextOptions& options) {
  std::ostringstream o;
  o << "scenario: " << Str(r["scenario"]) << " on board " << Str(r["board"]) << ", module "
    << Str(r["module"]) << ", seed " << Str(r["seed"]) << "\n";
  o << "entry status: " << Str(r["entry_status"]) << "\n";
  o << "virtual time: " << Str(r["virtual_time_us"]) << " us\n";
  if (r.contains("boot_cost")) BootCostText(o, r["boot_cost"]);
  End(o, r["end"]);

  o << "\nsteps:\n";
  for (const json& s : r["steps"]) {
    // Works on a copy, since the report is const. Removing the results leaves what the step was
    // given, which is printed before the arrow.
    json given = s;
    for (const char* k : {"status", "out", "error"}) given.erase(k);
    o << "  " << given.dump() << " -> " << Str(s["status"]);
    // True for null as well as for an empty object or array, so a step without outputs shows only
    // its status.
    if (!s["out"].empty()) o << " out " << s["out"].dump();
    if (s.contains("error")) o << " (" << Str(s["error"]) << ")";
    o << "\n";
  }

  o << "\ncpus:\n";
  for (const json& c : r["cpus"]) {
    o << "  cpu" << Str(c["index"]) << " APIC " << Str(c["apic_id"]) << (c["bsp"].get<bool>() ? " BSP" : "")
      << " " << Str(c["state"]);
    if (c.contains("post_code")) o << ", POST code " << Str(c["post_code"]);
    o << "\n";
    if (options.allMsrs) {
      AllMsrs(o, c["msrs"]);
    } else {
      ChangedMsrs(o, r, c["index"].get<size_t>());
    }
  }

  o << "\nio:\n";
  for (const json& w : r["io"]) {
    o << "  " << Str(w["time_us"]) << " us cpu" << Str(w["processor"]) << " out" << Str(w["width"]) << " "
      << Str(w["port"]) << " <- " << Str(w["value"]) << "\n";
  }
  o << "\ndebug:\n";
  // No newline is added: the line ends where the debug text itself has one, so a message printed
  // in pieces gets a new mask prefix in mid-line.
  for (const json& d : r["debug"]) o << "  [" << Str(d["mask"]) << "] " << Str(d["text"]);
  o << "\nstatus codes:\n";
  for (const json& c : r["status_codes"]) {
    o << "  type " << Str(c["type"]) << " value " << Str(c["value"]) << " instance " << Str(c["instance"])
      << "\n";
  }
  o << "\nvariables:\n";
  for (const json& v : r["variables"]) {
    o << "  " << Str(v["name"]) << " " << Str(v["vendor"]) << " attributes " << Str(v["attributes"]) << ", "
      << Str(v["size"]) << " bytes\n";
    Bytes(o, Str(v["data"]));
  }
  o << "\nprotocols:\n";
  for (const json& p : r["protocols"]) {
    // A protocol without a known name is shown by its identifier.
    o << "  " << Str(p["action"]) << " " << (p["name"].is_null() ? Str(p["protocol"]) : Str(p["name"]))
      << " (" << Str(p["service"]) << ") handle " << Str(p["handle"]);
    if (p.contains("status")) o << " " << Str(p["status"]);
    o << "\n";
  }
  o << "\ncmos:\n";
  for (const auto& [index, value] : r["cmos"].items()) o << "  " << index << " = " << Str(value) << "\n";
  o << "\nmemory:\n";
  for (const json& m : r["memory"]) {
    o << "  " << Str(m["address"]) << " " << Str(m["size"]) << " bytes";
    if (m.contains("name")) o << " (" << Str(m["name"]) << ")";
    o << "\n";
    Bytes(o, Str(m["bytes"]));
  }
  o << "\nallocations (" << Str(r["allocations"]["requests"]) << " requests, "
    << Str(r["allocations"]["failed"]) << " failed):\n";
  for (const auto& [type, t] : r["allocations"]["by_type"].items()) {
    o << "  " << type << ": " << Str(t["count"]) << " (" << Str(t["bytes"]) << " bytes), never freed "
      << Str(t["never_freed_count"]) << " (" << Str(t["never_freed_bytes"]) << " bytes)\n";
  }
  for (const json& p : r["allocations"]["pages"]) {
    o << "  pages #" << Str(p["index"]) << ": " << Str(p["pages"]) << " " << Str(p["memory_type"]) << " by "
      << Str(p["allocate"]);
    // The ceiling and the requested address are optional details of the request. The arrow is
    // followed by the address obtained or, when that is null, by the status.
    if (p.contains("ceiling")) o << " at or below " << Str(p["ceiling"]);
    if (p.contains("requested")) o << " at " << Str(p["requested"]);
    o << " -> " << (p["address"].is_null() ? Str(p["status"]) : Str(p["address"])) << "\n";
  }
  // These functions receive the whole report and find their own parts in it; the order of the
  // calls is the order of the sections.
  RenderLibraryText(o, r);
  RenderInterruptsText(o, r);
  RenderMpText(o, r);
  RenderMemoryMapText(o, r);
  RenderHandOverText(o, r);
  RenderCpuInfoText(o, r);
  o << "\nmachine code:\n";
  for (const auto& [routine, count] : r["machine_code"].items())
    o << "  " << routine << ": " << Str(count) << "\n";
  return o.str();
}

}  // namespace sim::report
