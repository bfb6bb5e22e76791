// How the text report writes one JSON value: strings as they stand, null as
// "-", anything else as its JSON text.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace sim::report {

inline std::string Str(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "-";
  return v.dump();
}

}  // namespace sim::report
