// Rendering of the interrupts section as text.
#include "sim/report/interrupts_text.h"

#include <string>

namespace sim::report {

namespace {

using nlohmann::json;

// Prints the report's interrupts section as text, one block per delivery. RenderInterruptsText
// writes the headline, then Changes compares the registers before and after, and Call prints each
// handler call and passes an attached context to Record. Registers and fields come out in the
// order json stores its keys, sorted by name.
constexpr int kFieldsPerLine = 6;

std::string Text(const json& v) {
  // Strings are taken out first because dump would put quotes around them. Numbers and booleans go
  // through dump.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "-";
  return v.dump();
}

// The registers that differ between the interrupted code and the sentinel.
void Changes(std::ostream& o, const json& d) {
  // at_sentinel is null for a delivery that did not return, so there is nothing to compare.
  if (d["at_sentinel"].is_null()) return;
  o << "    changed at the sentinel:";
  bool any = false;
  for (const auto& [name, before] : d["interrupted"].items()) {
    const json& after = d["at_sentinel"][name];
    if (after == before) continue;
    o << " " << name << " " << Text(before) << " -> " << Text(after);
    any = true;
  }
  o << (any ? "" : " none") << "\n";
}

void Record(std::ostream& o, const json& context) {
  int column = 0;
  for (const auto& [field, value] : context.items()) {
    // Nested objects are skipped here and printed below the plain fields.
    if (value.is_object()) continue;
    o << (column == 0 ? "      " : " ") << field << "=" << Text(value);
    if (++column == kFieldsPerLine) {
      o << "\n";
      column = 0;
    }
  }
  // Ends a partly filled line. Fourteen fields make two full lines and one of two; twelve leave
  // column at 0, so no blank line follows.
  if (column != 0) o << "\n";
  for (const char* table : {"Gdtr", "Idtr"}) {
    o << "      " << table << " base " << Text(context[table]["base"]) << " limit "
      << Text(context[table]["limit"]) << "\n";
  }
  const json& fx = context["FxSaveState"];
  o << "      FxSaveState Fcw " << Text(fx["Fcw"]) << " Mxcsr " << Text(fx["Mxcsr"]) << ": "
    << Text(fx["first_bytes"]) << "\n";
}

void Call(std::ostream& o, const json& call) {
  o << "    " << Text(call["handler"]) << " (vector " << Text(call["vector"]) << ", record at "
    << Text(call["record_address"]) << ")";
  if (call.contains("changed")) {
    o << ": " << Text(call["changed"]["field"]) << " " << Text(call["changed"]["from"]) << " -> "
      << Text(call["changed"]["to"]);
  }
  if (call.contains("count")) o << ": call " << Text(call["count"]);
  o << "\n";
  if (call.contains("context")) Record(o, call["context"]);
}

}  // namespace

void RenderInterruptsText(std::ostream& o, const json& r) {
  o << "\ninterrupts:\n";
  if (!r.contains("interrupts")) return;
  for (const json& d : r["interrupts"]) {
    o << "  step " << Text(d["step"]) << " cpu" << Text(d["processor"]) << " vector " << Text(d["vector"])
      << " error code " << Text(d["error_code"]);
    if (d.contains("cause")) o << " (" << Text(d["cause"]) << ")";
    o << ": ";
    // Without a delivery no handler ran, so the register and call lines are skipped.
    if (!d["delivered"].get<bool>()) {
      o << "no present gate\n";
      continue;
    }
    o << (d["returned"].get<bool>() ? "returned to the sentinel" : "did not return");
    if (d["halted"].get<bool>()) o << "; halted";
    if (!d["post_code"].is_null()) o << ", POST code " << Text(d["post_code"]);
    o << "\n";
    Changes(o, d);
    for (const json& call : d["handler_calls"]) Call(o, call);
  }
}

}  // namespace sim::report
