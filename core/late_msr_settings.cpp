// The late per-processor MSR settings and the flash-update SMM base reset,
// each run on every processor through the dispatch engine.
#include "core/late_msr_settings.h"

#include "platform/processor_family.h"

// Each processor asks its own CPUID, as GetCoreCount does: code of the
// start-up and of the procedures it dispatches depends on nothing the
// sequence has recorded (mIsFamily15hModel6x serves the sequence itself).
EFIAPI void ApplyLateMsrSettings(uint8_t, uint64_t) {
  if (IsFamily15hModel6x()) msr::NbCfg::Read().set_enable_cf8_extended_config(false).Write();
  msr::Hwcr::Read().set_tsc_frequency_select(true).Write();
}

EFIAPI void ResetSmmBase(uint8_t, uint64_t) {
  msr::SmmBase(kFlashUpdateSmmBase).Write();
}
