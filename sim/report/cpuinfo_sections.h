// The processor-information sections of the report: every record the
// driver made, decoded (signature, features, brand string, logical
// processor count, P-state and TSC figures, voltage, microcode level, cache
// list), the CPU_INFO_HOB's per-processor entries, and the protocol
// notifications the driver registered with what became of each.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/report/report.h"

namespace sim::report {

// Adds each section that has something to show.
void AddCpuInfoSections(const ReportInputs& in, nlohmann::json* report);

// The sections one by one (tests read them alone).
// Null when the driver made no records and found no CPU_INFO_HOB.
nlohmann::json CpuInfoSection(Machine& machine);
// Every RegisterProtocolNotify of the run; empty when there was none.
nlohmann::json ProtocolNotificationsSection(fw::Firmware& firmware);

}  // namespace sim::report
