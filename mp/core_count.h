// The number of processors the start-up expects: on family 15h models
// 60h-6Fh from the northbridge's node identification register, otherwise
// from CPUID 80000008h.
#pragma once

#include "platform/base/register.h"
#include "platform/chipset.h"

namespace mp {

// The northbridge's device 18h function 0, offset 60h: the node
// identification register; bits 20:16 hold the number of cores of the
// node, minus 1.
inline constexpr chipset::PciLocation kNodeIdFunction = chipset::NorthbridgeFunction(0);
struct NodeId : chipset::PciConfigRegister<NodeId, kNodeIdFunction, 0x60> {
  using PciConfigRegister::PciConfigRegister;
  BASE_FIELD(20, 16, core_count_minus_one);
};

// CPUID 80000008h ECX: bits 7:0 hold the number of cores, minus 1.
inline constexpr uint32_t kCpuidAddressSizes = 0x80000008;
struct AddressSizesEcx : base::RegisterValue<AddressSizesEcx, uint32_t> {
  using RegisterValue::RegisterValue;
  BASE_FIELD(7, 0, core_count_minus_one);
};

}  // namespace mp

// At least 1 and at most kMaxProcessors (mp/processor_table.h).
uint32_t GetCoreCount();
