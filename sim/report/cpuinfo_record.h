// Decoding of the driver's processor records and CPU_INFO_HOB entries into
// report JSON, for the report's section and for the GetCpuInfo call row.
// Every pointer a record holds is followed only into simulated memory that
// is readable; anything else is shown as not readable.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

namespace sim {
class Machine;
}

namespace sim::report {

// The 64-byte record at `address`: every field (the ones the collection
// never writes too, so that a pattern left in fresh pool shows), the brand
// string the pointer reaches, and the cache list. Null when the record
// itself is not readable.
nlohmann::json DecodeCpuInfoRecord(Machine& machine, uint64_t address);

// The 31-byte per-processor entry of a CPU_INFO_HOB at `address`.
nlohmann::json DecodeCpuInfoHobEntry(Machine& machine, uint64_t address);

}  // namespace sim::report
