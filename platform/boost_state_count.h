// The family-15h boosted-P-state count, read from the northbridge's
// configuration register at device 18h function 4, offset 15Ch, with the extended configuration address
// bits enabled for the read. The P-state figures and the fatal stop's
// clock both need it.
#pragma once

#include "platform/base/types.h"
#include "platform/pci_config.h"

namespace chipset {

// The northbridge's function 4: power control.
inline constexpr PciLocation kNorthbridgePowerFunction = NorthbridgeFunction(4);

// Device 18h function 4, offset 15Ch: the core performance boost control register.
struct BoostControl : PciConfigRegister<BoostControl, kNorthbridgePowerFunction, 0x15C> {
  using PciConfigRegister::PciConfigRegister;
  BASE_FIELD(4, 2, num_boost_states);
};

}  // namespace chipset

// 0..7. Saves NB_CFG, sets its bit 46 if clear, reads the register through
// 0xCF8/0xCFC, and writes the saved NB_CFG back (always).
uint8_t ReadBoostStateCount();
