// The late per-processor MSR settings and the flash-update SMM base reset,
// each run on every processor through the dispatch engine.
#include "core/late_msr_settings.h"

#include "platform/driver_state.h"

EFIAPI void ApplyLateMsrSettings(uint8_t, uint64_t) {
  if (mIsFamily15hModel6x) msr::NbCfg::Read().set_enable_cf8_extended_config(false).Write();
  msr::Hwcr::Read().set_tsc_frequency_select(true).Write();
}

EFIAPI void ResetSmmBase(uint8_t, uint64_t) {
  msr::SmmBase(kFlashUpdateSmmBase).Write();
}

EFI_BOOT_MODE BootModeOf(const void* hobList) {
  return static_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(hobList)->BootMode;
}
