// The local APIC set-up of a boot-processor switch, on each of the two
// processors. Each LINT entry is cleared of its delivery mode, polarity,
// trigger mode and mask first, and then given its new setting.
#include "mp/bsp_role.h"

#include "platform/chipset.h"
#include "platform/msr.h"

namespace {

namespace ap = chipset::apic;

// The line's entry with delivery mode, polarity, trigger mode and mask
// cleared.
template <typename Line>
Line Cleared() {
  return Line::Read()
      .set_delivery_mode(ap::kDeliveryFixed)
      .set_active_low(false)
      .set_level_triggered(false)
      .set_masked(false);
}

// Cleared, written, then given `deliveryMode` and written again.
template <typename Line>
void RouteLine(uint32_t deliveryMode) {
  Line entry = Cleared<Line>();
  entry.Write();
  entry.set_delivery_mode(deliveryMode).Write();
}

}  // namespace

EFIAPI void SetBspRole(uint8_t SlotIndex, uint64_t NewBspIndex) {
  const bool becomesBsp = SlotIndex == NewBspIndex;
  msr::ApicBase::Read().set_bsp(becomesBsp).Write();
  if (becomesBsp) {
    ap::SpuriousVector::Read().set_software_enable(true).Write();
    RouteLine<ap::Lint0>(ap::kDeliveryExtInt);
    RouteLine<ap::Lint1>(ap::kDeliveryNmi);
  } else {
    Cleared<ap::Lint0>().set_masked(true).Write();
    Cleared<ap::Lint1>().set_masked(true).Write();
  }
}
