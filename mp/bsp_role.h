// The role procedure of a boot-processor switch: it runs on both processors
// of the exchange and gives the local APIC of the new boot processor the
// legacy interrupt lines, masking them on the old one.
#pragma once

#include "platform/base/register.h"
#include "platform/base/types.h"
#include "platform/cpu.h"

namespace mp {

// Spurious-interrupt vector register: bit 8 enables the APIC in software.
struct ApicSpuriousVector : base::RegisterValue<ApicSpuriousVector, uint32_t> {
  using RegisterValue::RegisterValue;
  BASE_BIT(8, software_enable);
};

// A local vector table entry (LINT0, LINT1).
struct ApicLvtEntry : base::RegisterValue<ApicLvtEntry, uint32_t> {
  using RegisterValue::RegisterValue;
  BASE_FIELD(10, 8, delivery_mode);
  BASE_BIT(13, active_low);
  BASE_BIT(15, level_triggered);
  BASE_BIT(16, masked);
};
inline constexpr uint32_t kLvtDeliveryNmi = 4;
inline constexpr uint32_t kLvtDeliveryExtInt = 7;

}  // namespace mp

// On the processor whose own slot index equals the new BSP's index: the
// APIC base MSR's BSP flag set, the APIC software-enabled, LINT0 ExtINT and
// LINT1 NMI, both edge-triggered, active high and unmasked. On the other:
// the BSP flag cleared and LINT0 and LINT1 masked, edge, active high, fixed
// delivery. The idle loop recognises this procedure by its address and
// keeps the processor awake after it.
EFIAPI void SetBspRole(uint8_t SlotIndex, uint64_t NewBspIndex);
