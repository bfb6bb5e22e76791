// The readable form of the report's multiprocessor sections: the processor
// table, the library procedures' runs, the script events, the SMI-disable
// byte's history with the semaphore traffic, the routines by name, the
// per-processor wake counts and low memory before each wake.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

namespace sim::report {

// Renders each section the report has.
void RenderMpText(std::ostream& o, const nlohmann::json& report);

}  // namespace sim::report
