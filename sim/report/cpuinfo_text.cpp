// Rendering of the processor-information sections as text.
#include "sim/report/cpuinfo_text.h"

#include "sim/report/text_values.h"

namespace sim::report {

namespace {

using nlohmann::json;

// Turns the cpu_info and protocol_notifications sections of a finished JSON report into indented
// text. RenderCpuInfoText looks up each section by key and skips an absent one, then passes each
// record to Record and the hob value to HobEntries. The keys tested first are the optional ones.
// The others are read with the const operator[], which nlohmann leaves undefined for a missing
// key, so the code that builds the sections must write them under the same names.
void Record(std::ostream& o, const json& r) {
  o << "  record " << Str(r["index"]) << " at " << Str(r["address"]) << ": signature " << Str(r["signature"])
    << ", features " << Str(r["features"]) << ", " << Str(r["logical_processor_count"])
    << " logical processors, microcode " << Str(r["microcode_patch_level"]);
  // The contains test has to come first, since handed_out may be absent. A record without the key
  // prints no note, just like one where it is true.
  if (r.contains("handed_out") && !r["handed_out"].get<bool>())
    o << " (withheld by GetCpuInfo: its processor did not finish the collection)";
  o << "\n";
  o << "    brand \"" << Str(r["brand_string"]) << "\" at " << Str(r["brand_string_address"]) << "\n";
  o << "    P-state " << Str(r["pstate_frequency_mhz"]) << " MHz " << Str(r["pstate_voltage_mv"])
    << " mV, TSC " << Str(r["tsc_frequency_mhz"]) << " MHz\n";
  o << "    reserved:";
  for (const auto& [name, value] : r["reserved"].items()) o << " " << name << "=" << Str(value);
  o << "\n    caches at " << Str(r["cache_info_address"]) << ":";
  for (const json& c : r["caches"]["entries"]) {
    o << " L" << Str(c["level"]) << " " << Str(c["type_name"]) << " " << Str(c["size"]) << " "
      << Str(c["size_unit"]) << " assoc " << Str(c["associativity"]) << ";";
  }
  o << " end " << Str(r["caches"]["end"]) << "\n";
}

// A null hob prints nothing. The entry lines follow the entries array, not either of the two
// counts in the heading.
void HobEntries(std::ostream& o, const json& hob) {
  if (hob.is_null()) return;
  o << "  CPU_INFO_HOB at " << Str(hob["address"]) << ", " << Str(hob["length"]) << " bytes, count "
    << Str(hob["processor_count"]) << ", published " << Str(hob["published_count"]) << "\n";
  for (const json& e : hob["entries"]) {
    o << "    entry " << Str(e["index"]) << ": marker " << Str(e["marker"]) << " signature "
      << Str(e["signature"]) << " features " << Str(e["features"]) << " low " << Str(e["signature_low"])
      << " APIC " << Str(e["apic_id"]) << " version " << Str(e["apic_version"]) << "\n";
  }
}

}  // namespace

void RenderCpuInfoText(std::ostream& o, const json& r) {
  if (r.contains("cpu_info")) {
    const json& c = r["cpu_info"];
    o << "\ncpu info (" << Str(c["record_count"]) << " records, HOB count " << Str(c["hob_processor_count"])
      << "):\n";
    for (const json& record : c["records"]) Record(o, record);
    HobEntries(o, c["hob"]);
  }
  if (r.contains("protocol_notifications")) {
    o << "\nprotocol notifications:\n";
    for (const json& n : r["protocol_notifications"]) {
      // A protocol without a known name has a null name, and its GUID text is shown in its place.
      o << "  " << (n["name"].is_null() ? Str(n["protocol"]) : Str(n["name"])) << " -> event "
        << Str(n["event"]);
      // signalled, notified and closed are read only when callback is present.
      if (n.contains("callback")) {
        o << " " << Str(n["callback"]) << ", signalled " << Str(n["signalled"]) << ", notified "
          << Str(n["notified"]) << (n["closed"].get<bool>() ? ", closed" : "");
      }
      o << "\n";
    }
  }
}

}  // namespace sim::report
