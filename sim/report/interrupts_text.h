// The text form of the report's interrupts section: each delivery with the
// registers the handler path changed and the test handlers' calls, the
// context records field by field.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

namespace sim::report {

void RenderInterruptsText(std::ostream& o, const nlohmann::json& report);

}  // namespace sim::report
