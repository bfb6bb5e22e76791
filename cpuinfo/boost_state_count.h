// The family-15h boosted-P-state count, read from the northbridge's
// configuration register D18F4x15C with the extended configuration address
// bits enabled for the read.
#pragma once

#include "platform/base/types.h"
#include "platform/chipset.h"

namespace cpuinfo {

// D18F4x15C: the core performance boost control register.
inline constexpr chipset::PciLocation kBoostControlFunction{0, 0x18, 4};
inline constexpr uint32_t kBoostControlOffset = 0x15C;

struct BoostControl : base::RegisterValue<BoostControl, uint32_t> {
  using RegisterValue::RegisterValue;
  BASE_FIELD(4, 2, num_boost_states);
};

}  // namespace cpuinfo

// 0..7. Saves NB_CFG, sets its bit 46 if clear, reads the register through
// 0xCF8/0xCFC, and writes the saved NB_CFG back (always).
uint8_t ReadBoostStateCount();
