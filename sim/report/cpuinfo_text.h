// The readable form of the report's processor-information sections: the
// records with their brand strings and cache lists, the CPU_INFO_HOB's
// entries and the protocol notifications.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

namespace sim::report {

// Renders each section the report has.
void RenderCpuInfoText(std::ostream& o, const nlohmann::json& report);

}  // namespace sim::report
