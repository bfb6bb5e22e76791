// The readable form of a report: the same facts as the JSON, one section
// after another.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace sim::report {

struct TextOptions {
  // Every MSR of every processor by number; otherwise only those the run
  // changed, by name, with the board's value and the final one.
  bool allMsrs = false;
};

std::string RenderText(const nlohmann::json& report, const TextOptions& options = {});

}  // namespace sim::report
