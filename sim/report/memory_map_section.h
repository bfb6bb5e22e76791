// The report's memory-typing sections: `memory_map` (each processor's MTRRs
// decoded: fixed bytes with type and routing bits, variable pairs, the
// effective type of every range up to the highest mapped address, the
// WBINVD, TLB-flush and MTRR-write counts, the commit windows; whether the
// processors agree) and `faults` (MTRR writes that broke the update
// discipline). Also their text and their timeline spans.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

#include "sim/machine/machine.h"

namespace sim::report {

nlohmann::json MemoryMapSection(Machine& machine);
nlohmann::json FaultsSection(Machine& machine);

void RenderMemoryMapText(std::ostream& o, const nlohmann::json& report);

// One span per processor's commit window, from the report's memory map.
void AddMtrrCommitSpans(const nlohmann::json& report, nlohmann::json* timeline);

}  // namespace sim::report
