// The role procedure of a boot-processor switch: it runs on both processors
// of the exchange and gives the local APIC of the new boot processor the
// legacy interrupt lines, masking them on the old one.
#pragma once

#include "platform/base/types.h"
#include "platform/cpu.h"

// On the processor whose own slot index equals the new BSP's index: the
// APIC base MSR's BSP flag set, the APIC software-enabled, LINT0 ExtINT and
// LINT1 NMI, both edge-triggered, active high and unmasked. On the other:
// the BSP flag cleared and LINT0 and LINT1 masked, edge, active high, fixed
// delivery. The idle loop recognises this procedure by its address and
// keeps the processor awake after it.
EFIAPI void SetBspRole(uint8_t SlotIndex, uint64_t NewBspIndex);
