// ReadBoostStateCount.
#include "platform/boost_state_count.h"

#include "platform/msr.h"

// Reads the count with extended configuration addressing on; the bit is set in a copy, so saved
// restores the original.
uint8_t ReadBoostStateCount() {
  const msr::NbCfg saved = msr::NbCfg::Read();
  if (!saved.enable_cf8_extended_config()) msr::NbCfg(saved).set_enable_cf8_extended_config(true).Write();
  const chipset::BoostControl control = chipset::BoostControl::Read();
  saved.Write();
  return static_cast<uint8_t>(control.num_boost_states());
}
