// The readable form of a report: the same facts as the JSON, one section
// after another.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace sim::report {

std::string RenderText(const nlohmann::json& report);

}  // namespace sim::report
