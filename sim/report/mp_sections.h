// The multiprocessor sections of the report: the driver's processor table
// (when the driver built one), the library procedures' runs, the script's
// events, the SMI-disable byte's history with the semaphore traffic, the
// machine-code routines by name, the per-processor wake counts and the
// wakes with whether low memory read as the board preloaded it before each.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/report/report.h"

namespace sim::report {

// Adds each section that has something to show.
void AddMpSections(const ReportInputs& in, nlohmann::json* report);

// The sections one by one (tests read them alone).
nlohmann::json ProcessorTableSection();  // null while mProcessorTable is null
nlohmann::json ProceduresSection(const run_record::RunRecord& run);
nlohmann::json SmiSection(Machine& machine);  // null when the board has no block and nothing wrote the byte
nlohmann::json RoutinesSection(const std::vector<std::string>& trace);
nlohmann::json WakeSection(Machine& machine);  // null when only the BSP ever ran
// The preloaded ranges, each wake with whether they read as preloaded before
// it (and the runs that did not), and the runs changed at the end. Null when
// the board preloads nothing.
nlohmann::json LowMemorySection(Machine& machine);

}  // namespace sim::report
