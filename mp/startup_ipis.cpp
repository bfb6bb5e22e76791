// INIT and start-up IPIs through the local APIC's interrupt command
// register.
#include "mp/startup_ipis.h"

#include "mp/ap_code.h"
#include "platform/chipset.h"

namespace {

namespace ap = chipset::apic;

constexpr ap::IcrLow Init(uint32_t shorthand) {
  return ap::IcrLow().set_delivery_mode(ap::kDeliveryInit).set_level_assert(true).set_shorthand(shorthand);
}

constexpr ap::IcrLow Startup(uint32_t shorthand) {
  // The vector is a 4 KB page number: vector 1 starts the target at 0x1000, where the trampoline
  // lies.
  return ap::IcrLow()
      .set_vector(kApStartupVector)
      .set_delivery_mode(ap::kDeliveryStartup)
      .set_level_assert(true)
      .set_shorthand(shorthand);
}

}  // namespace

void BroadcastInit() {
  ap::IcrHigh().Write();
  Init(ap::kShorthandAllExcludingSelf).Write();
}

// Sends one start-up IPI without waiting; the caller keeps the delays before and between.
void BroadcastStartup() {
  Startup(ap::kShorthandAllExcludingSelf).Write();
}

void SendInitTo(uint8_t apicId) {
  // The destination must go in first: writing the low half is what sends the IPI.
  ap::IcrHigh().set_destination(apicId).Write();
  Init(ap::kShorthandNone).Write();
}

void SendRestartTo(uint8_t apicId) {
  ap::IcrHigh().set_destination(apicId).Write();
  // The high half keeps its destination, so one write of it serves all three sends.
  Init(ap::kShorthandNone).Write();
  Startup(ap::kShorthandNone).Write();
  Startup(ap::kShorthandNone).Write();
}
