// Small builders for machine tests: a machine of n processors with APIC IDs
// and MSRs set, and the few APIC and low-memory steps that tests drive by hand.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/chipset.h"
#include "platform/cpu.h"
#include "sim/machine/machine.h"

namespace testing_support {

inline sim::MachineConfig Processors(std::vector<uint8_t> apicIds, int bsp = 0) {
  sim::MachineConfig config;
  config.processors.clear();
  for (size_t i = 0; i < apicIds.size(); ++i) {
    config.processors.push_back({apicIds[i], static_cast<int>(i) == bsp, true, 0});
  }
  return config;
}

// INIT to every other processor (or, with another shorthand, to those it
// names), and start-up IPIs to every other processor.
inline void SendInit(uint32_t shorthand = chipset::apic::kShorthandAllExcludingSelf) {
  namespace ap = chipset::apic;
  ap::IcrHigh().Write();
  ap::IcrLow().set_delivery_mode(ap::kDeliveryInit).set_level_assert(true).set_shorthand(shorthand).Write();
}

inline void SendStartup(uint8_t vector) {
  namespace ap = chipset::apic;
  ap::IcrLow()
      .set_vector(vector)
      .set_delivery_mode(ap::kDeliveryStartup)
      .set_level_assert(true)
      .set_shorthand(ap::kShorthandAllExcludingSelf)
      .Write();
}

inline void SendInitTo(uint8_t apicId) {
  namespace ap = chipset::apic;
  ap::IcrHigh().set_destination(apicId).Write();
  ap::IcrLow().set_delivery_mode(ap::kDeliveryInit).set_level_assert(true).Write();
}

// Real-mode code for a start-up page: lock inc byte [0x000C]; hlt. Each
// processor that runs it counts itself at low-memory offset 0x0C and halts.
inline constexpr uint8_t kCountAndHalt[] = {0xF0, 0xFE, 0x06, 0x0C, 0x00, 0xF4};
inline constexpr uint64_t kStartupPage = 0x1000;
inline constexpr uint8_t kStartupVector = 0x01;
inline constexpr uint64_t kCounter = 0x0C;

}  // namespace testing_support
