// The registers through which the driver finds the SMI-disable byte's
// semaphore block, set from the board's `smi` section: the internal base
// register on most processors, the presence register and device 0:8.0's
// registers (or the base MSR) on family 15h models 60h-6Fh in package type 2.
#pragma once

#include <nlohmann/json.hpp>

namespace sim::board {

struct Board;

// Where a family 15h model 60h-6Fh package type 2 board keeps the base:
// the MSR (device 0:8.0 offset 0x48 bit 12 set) or offset 0x20 (bit clear).
enum class SmiLocate { kMsr, kConfig };

// Sets the locating registers from `smi` (the board's section, null when the
// board has none) on a board whose processors, MSRs, PCI and internal
// registers are read. A locating register the board gives itself must agree
// with `smi.semaphore_base`: otherwise BoardError names both keys.
void WireSmiLocator(const nlohmann::json& smi, Board* board);

}  // namespace sim::board
