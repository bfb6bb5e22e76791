// The names the report gives the MSRs the boards implement: architectural
// and family registers by their manual names, MTRR and P-state families
// with their index; an MSR without a name shows its number alone.
#pragma once

#include <cstdint>
#include <string>

namespace sim::report {

// Empty for an MSR without a name.
std::string MsrName(uint32_t msr);

}  // namespace sim::report
