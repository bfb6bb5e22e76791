// The readable form of the hand-over sections.
#include "sim/report/s3_sections.h"
#include "sim/report/text_values.h"

namespace sim::report {

// Writes the two hand-over sections from the report's JSON alone, so it also works on a report
// whose run is gone. A section is skipped when its key is missing. Within a section the keys are
// taken as present and null marks what is absent, matching how AddHandOverSections builds them.
void RenderHandOverText(std::ostream& o, const nlohmann::json& r) {
  if (r.contains("s3_resume")) {
    const nlohmann::json& s = r["s3_resume"];
    o << "\nS3 resume data:\n";
    o << "  CMOS byte " << Str(s["cmos_flag"]["byte"]) << " (second bank) = " << Str(s["cmos_flag"]["value"])
      << ", flag " << (s["cmos_flag"]["set"].get<bool>() ? "set" : "clear") << "\n";
    if (s["variable"].is_null()) {
      o << "  \"CpuS3Resume\": none\n";
    } else {
      o << "  \"CpuS3Resume\": attributes " << Str(s["variable"]["attributes"]) << ", data "
        << Str(s["variable"]["data"]) << " -> page " << Str(s["variable"]["address"]) << "\n";
    }
    // The page can be null although the variable exists: its address may be zero or lie outside
    // the simulated memory. The line above then still shows that address.
    if (!s["page"].is_null()) {
      const nlohmann::json& p = s["page"];
      o << "  IDTR: limit " << Str(p["idtr"]["limit"]) << " base " << Str(p["idtr"]["base"]) << "\n";
      for (const nlohmann::json& e : p["smm_bases"])
        o << "  SMM base of processor " << Str(e["processor"]) << " (APIC ID " << Str(e["apic_id"])
          << "): " << Str(e["value"]) << "\n";
      for (const nlohmann::json& e : p["msrs"])
        o << "  MSR entry " << Str(e["entry"]) << ": " << Str(e["msr"]) << " "
          << (e["name"].is_null() ? std::string("?") : Str(e["name"])) << " = " << Str(e["value"]) << "\n";
    }
  }
  if (r.contains("hand_over")) {
    // The count is null when the driver had no processor table, and Str prints that as "-".
    o << "\nafter exit boot services (HaltedCount " << Str(r["hand_over"]["halted_count"]) << "):\n";
    for (const nlohmann::json& p : r["hand_over"]["processors"]) {
      o << "  cpu" << Str(p["processor"]) << " (APIC ID " << Str(p["apic_id"]) << ")"
        << (p["bsp"].get<bool>() ? " BSP" : "") << ": " << Str(p["state"]);
      // Only a parked processor has a halt loop. A null memory type beside it means that no live
      // allocation holds the address, which is printed as "no allocation".
      if (!p["halt_loop"].is_null())
        o << " in the halt loop at " << Str(p["halt_loop"]) << " ("
          << (p["memory_type"].is_null() ? std::string("no allocation") : Str(p["memory_type"])) << ")";
      o << "\n";
    }
  }
}

}  // namespace sim::report
