// What the module's entry cost in virtual time against the floor its own
// stalls set: the BSP's time at the entry's return, the sum of the Stall
// calls it made until then, and the rest (the code between the stalls).
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

#include "sim/run_record/run_record.h"

namespace sim::report {

// {"entry_us", "floor_us", "excess_us", "stalls": [{"us", "count"}]}; null
// when the entry never returned.
nlohmann::json BootCostSection(const run_record::RunRecord& run);
// One line for the text report (nothing for a null section).
void BootCostText(std::ostream& o, const nlohmann::json& section);

}  // namespace sim::report
