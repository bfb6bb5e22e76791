// The local APIC set-up of a boot-processor switch, on each of the two
// processors. Each LINT entry is cleared of its delivery mode, polarity,
// trigger mode and mask first, and then given its new setting.
#include "mp/bsp_role.h"

#include "platform/chipset.h"
#include "platform/msr.h"

namespace {

namespace ap = chipset::apic;

// The LINT entry with delivery mode, polarity, trigger mode and mask cleared.
mp::ApicLvtEntry Cleared(uint32_t reg) {
  return mp::ApicLvtEntry(ap::Read(reg))
      .set_delivery_mode(0)
      .set_active_low(false)
      .set_level_triggered(false)
      .set_masked(false);
}

// Cleared, written, then given `deliveryMode` and written again.
void RouteLine(uint32_t reg, uint32_t deliveryMode) {
  mp::ApicLvtEntry entry = Cleared(reg);
  ap::Write(reg, entry.value());
  ap::Write(reg, entry.set_delivery_mode(deliveryMode).value());
}

void MaskLine(uint32_t reg) {
  ap::Write(reg, Cleared(reg).set_masked(true).value());
}

}  // namespace

EFIAPI void SetBspRole(uint8_t SlotIndex, uint64_t NewBspIndex) {
  const bool becomesBsp = SlotIndex == NewBspIndex;
  msr::ApicBase::Read().set_bsp(becomesBsp).Write();
  if (becomesBsp) {
    ap::Write(ap::kSpuriousVector,
              mp::ApicSpuriousVector(ap::Read(ap::kSpuriousVector)).set_software_enable(true).value());
    RouteLine(ap::kLint0, mp::kLvtDeliveryExtInt);
    RouteLine(ap::kLint1, mp::kLvtDeliveryNmi);
  } else {
    MaskLine(ap::kLint0);
    MaskLine(ap::kLint1);
  }
}
