// The text form of the shared libraries' sections and of the SMM messages.
#include <string>

#include "sim/report/library_sections.h"
#include "sim/report/text_values.h"

namespace sim::report {

using nlohmann::json;

// Prints the SMM messages, the S3 library state and the heap list from the finished report,
// without going back to the machine. The three headings appear even when a section is missing, so
// the text keeps the same outline from run to run. Null sections are told apart from absent fields
// before anything inside them is read.
void RenderLibraryText(std::ostream& o, const json& r) {
  o << "\nsmm communication:\n";
  if (r.contains("smm_communication")) {
    for (const json& m : r["smm_communication"])
      o << "  size " << Str(m["size"]) << ": " << Str(m["bytes"]) << "\n";
  }
  o << "\ns3 library:\n";
  if (r.contains("s3_library")) {
    const json& s3 = r["s3_library"];
    const json& p = s3["private_data"];
    if (p.is_null()) {
      o << "  private data: none published\n";
    } else {
      o << "  private data at " << Str(p["address"]);
      // readable has to be checked first: the fields below exist only when the memory could be
      // reached.
      if (p["readable"].get<bool>()) {
        o << ": ready_to_lock " << Str(p["ready_to_lock"]) << ", table_handed_off "
          << Str(p["table_handed_off"]) << ", table " << Str(p["table"]);
      } else {
        o << " (not readable)";
      }
      o << "\n";
    }
    o << "  comm buffer: " << Str(s3["comm_buffer"]) << "\n";
    for (const json& t : s3["tables"]) {
      // "as freed" means the values come from the copy captured at the free; "never freed" means
      // they come from memory as it stood when the report was built.
      o << "  table " << Str(t["address"]) << " (" << Str(t["size"]) << " bytes, "
        << (t["freed"].get<bool>() ? "as freed" : "never freed") << "): signature " << Str(t["signature"])
        << ", boundary marker " << Str(t["boundary_marker"]) << ", at end offset " << Str(t["at_end_offset"])
        << "\n";
    }
  }
  o << "\nheap list:\n";
  // heap_list is null when no protocol was found, and that prints the same line as a missing key.
  if (r.contains("heap_list") && !r["heap_list"].is_null()) {
    const json& h = r["heap_list"];
    o << "  protocol " << Str(h["protocol"]) << " (" << Str(h["installed_by"]) << ")"
      << (h["complete"].get<bool>() ? "" : ", list broken") << "\n";
    for (const json& n : h["nodes"]) {
      o << "  node " << Str(n["address"]) << " " << Str(n["pool_type"]) << " header " << Str(n["header"])
        << " data " << Str(n["data"]) << "\n";
    }
  } else {
    o << "  not installed\n";
  }
}

}  // namespace sim::report
