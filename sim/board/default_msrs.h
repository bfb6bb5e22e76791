// The MSRs every simulated processor of a family implements, with the
// values an earlier boot phase leaves in them. Boards override single
// values, for all processors or one.
#pragma once

#include <cstdint>
#include <map>

namespace sim::board {

// MSR number -> value, for a processor of `family`; `bsp` sets the BSP flag
// of the APIC base register.
std::map<uint32_t, uint64_t> DefaultMsrs(uint8_t family, bool bsp);

}  // namespace sim::board
