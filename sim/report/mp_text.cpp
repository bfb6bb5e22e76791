// Text rendering of the multiprocessor sections, one line per record.
#include "sim/report/mp_text.h"
#include "sim/report/text_values.h"

namespace sim::report {

namespace {

using nlohmann::json;

// Prints the multiprocessor part of a finished JSON report as text, working from the JSON alone
// and never from the machine. RenderMpText tests for each section's key, fixes the order of the
// output and passes the larger sections to one function each. Values are read through const
// references, where operator[] cannot add a missing key, so a key the builders may leave out has
// to be guarded by contains or by a related flag before it is read.
void Table(std::ostream& o, const json& t) {
  o << "\nprocessor table: BspIndex " << Str(t["BspIndex"]) << ", ProcessorCount " << Str(t["ProcessorCount"])
    << ", BusyCount " << Str(t["BusyCount"]) << ", HaltedCount " << Str(t["HaltedCount"]) << ", CheckInCount "
    << Str(t["CheckInCount"]) << ", mApEnabled " << t["mApEnabled"].dump() << "\n";
  // Slot records carry no number of their own; the position in the array is the slot number, hence
  // the indexed loop.
  for (size_t i = 0; i < t["slots"].size(); ++i) {
    const json& s = t["slots"][i];
    o << "  slot " << i << ": APIC " << Str(s["ApicId"]) << " " << Str(s["State"]) << ", Procedure "
      << Str(s["Procedure"]) << ", Argument " << Str(s["Argument"]) << ", StackTop " << Str(s["StackTop"])
      << "\n";
  }
}

void Procedures(std::ostream& o, const json& runs) {
  o << "\nprocedures:\n";
  for (const json& p : runs) {
    // "end_us" is read only in the branch for a run that returned, since the builder omits it
    // otherwise. A run from 120 to 450 prints "120 us -> 450 us", an unfinished one "120 us -> did
    // not return".
    o << "  step " << Str(p["step"]) << " cpu" << Str(p["processor"]) << " APIC " << Str(p["apic_id"]) << " "
      << Str(p["procedure"]) << " " << Str(p["start_us"]) << " us -> "
      << (p["returned"].get<bool>() ? Str(p["end_us"]) + " us" : std::string("did not return")) << " out "
      << p["out"].dump();
    if (p.contains("effect")) o << " effect " << p["effect"].dump();
    if (p.contains("error")) o << " (" << Str(p["error"]) << ")";
    o << "\n";
  }
}

void Smi(std::ostream& o, const json& smi) {
  o << "\nsmi: disable byte " << Str(smi["disable_byte"]["final"]) << " at the end\n";
  for (const json& w : smi["disable_byte"]["writes"]) {
    o << "  " << Str(w["time_us"]) << " us cpu" << Str(w["processor"]) << " byte " << Str(w["before"])
      << " -> " << Str(w["after"]) << "\n";
  }
  for (const json& v : smi["violations"]) {
    o << "  violation " << Str(v["kind"]) << " at " << Str(v["time_us"]) << " us cpu" << Str(v["processor"])
      << " writing " << Str(v["value"]) << "\n";
  }
  // This return ends the function for boards without a semaphore block, so output that does not
  // depend on the block has to go above it.
  if (!smi.contains("semaphore")) return;
  const json& sem = smi["semaphore"];
  o << "  semaphore block at " << Str(sem["base"]) << ":\n";
  for (const json& a : sem["accesses"]) {
    o << "    " << Str(a["time_us"]) << " us cpu" << Str(a["processor"]) << " "
      << (a["write"].get<bool>() ? "write " : "read ") << Str(a["register"]) << " " << Str(a["value"])
      << "\n";
  }
  for (const json& e : sem["agent"]) {
    o << "    agent " << Str(e["event"]) << " at " << Str(e["time_us"]) << " us (wish " << Str(e["wish"])
      << ")\n";
  }
}

void Wake(std::ostream& o, const json& wake) {
  o << "\nwake:\n";
  for (const json& w : wake) {
    // Accepted comes before received: 2 start-ups received, 1 accepted and 1 ignored print as
    // "start-up 1 of 2 taken (1 ignored)".
    o << "  cpu" << Str(w["index"]) << ": INIT " << Str(w["inits_accepted"]) << " of "
      << Str(w["inits_received"]) << " taken, start-up " << Str(w["startups_accepted"]) << " of "
      << Str(w["startups_received"]) << " taken (" << Str(w["startups_ignored"]) << " ignored), "
      << Str(w["restarts"]) << " restarts, " << Str(w["parkings"]) << " parkings\n";
  }
}

// The separator is chosen while the string is still empty for the first range, so no comma leads.
// An empty list yields "none", which keeps the sentence around it complete.
std::string Ranges(const json& ranges) {
  std::string out;
  for (const json& r : ranges) out += (out.empty() ? "" : ", ") + Str(r["start"]) + "-" + Str(r["end"]);
  return out.empty() ? "none" : out;
}

void LowMemory(std::ostream& o, const json& low) {
  o << "\nlow memory: preloaded " << Ranges(low["preloaded"])
    << "; changed at the end: " << Ranges(low["changed_at_end"]) << "\n";
  for (const json& w : low["wakes"]) {
    // The target is either the string "all" or a numeric APIC id, so its JSON type selects the
    // wording. Changed ranges are listed only when the intact flag is false.
    o << "  wake at " << Str(w["time_us"]) << " us by cpu" << Str(w["sender"]) << " to "
      << (w["target"].is_string() ? std::string("all others") : "APIC " + Str(w["target"])) << ", "
      << Str(w["startups"]) << " start-ups: "
      << (w["intact_before"].get<bool>() ? std::string("as preloaded before")
                                         : "changed before: " + Ranges(w["changed_before"]))
      << "\n";
  }
}

}  // namespace

void RenderMpText(std::ostream& o, const json& r) {
  if (r.contains("processor_table")) Table(o, r["processor_table"]);
  if (r.contains("procedures")) Procedures(o, r["procedures"]);
  if (r.contains("script_events")) {
    o << "\nscript events:\n";
    for (const json& e : r["script_events"]) {
      // The times are dumped as a JSON array, so an event that was never signalled shows "[]".
      o << "  event " << Str(e["index"]) << " signalled at " << e["signalled_us"].dump() << " us\n";
    }
  }
  if (r.contains("smi")) Smi(o, r["smi"]);
  if (r.contains("wake")) Wake(o, r["wake"]);
  if (r.contains("low_memory")) LowMemory(o, r["low_memory"]);
  if (r.contains("routines")) {
    o << "\nroutines:\n";
    // The default json object keeps its keys sorted, so routines appear in name order, not in the
    // order they ran.
    for (const auto& [name, count] : r["routines"].items()) o << "  " << name << ": " << Str(count) << "\n";
  }
}

}  // namespace sim::report
