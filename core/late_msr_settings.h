// The per-processor procedures that end the initialisation sequence: the
// late MSR settings every processor gets, and the SMM base reset of a
// flash-update boot.
#pragma once

#include "platform/efi/types.h"
#include "platform/msr.h"

// Where a flash-update boot puts every processor's SMM base.
inline constexpr uint64_t kFlashUpdateSmmBase = 0x30000;

// On family 15h models 60h-6Fh the extended configuration-address bits off
// (NB_CFG bit 46 clear); on every processor hardware configuration bit 24
// set. Both arguments are ignored.
EFIAPI void ApplyLateMsrSettings(uint8_t SlotIndex, uint64_t Argument);
// The processor's SMM base at kFlashUpdateSmmBase. Both arguments ignored.
EFIAPI void ResetSmmBase(uint8_t SlotIndex, uint64_t Argument);
