// Low memory as a board leaves it before the driver runs: a fixed,
// deterministic byte pattern over the configured ranges, and the check of
// which parts of those ranges no longer hold it.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/machine/machine_config.h"
#include "sim/memory/low_memory.h"

namespace sim {

// The preloaded byte at `address`: never the same for neighbours, rarely 0.
uint8_t LowMemoryPatternByte(uint64_t address);

// Writes the pattern over `ranges` (each clipped to low memory).
void PreloadLowMemory(LowMemory& memory, const std::vector<LowMemoryRange>& ranges);

// The maximal runs inside `ranges` whose bytes differ from the pattern, in
// address order.
std::vector<LowMemoryRange> ChangedFromPreload(const LowMemory& memory,
                                               const std::vector<LowMemoryRange>& ranges);

}  // namespace sim
