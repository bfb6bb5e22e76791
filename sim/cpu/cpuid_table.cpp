// CPUID answers of a simulated processor: an exact (leaf, sub-leaf) entry
// wins over a sub-leaf-independent one; unknown leaves answer zeros; only
// the exact simulated-processor query gets the simulated answer in SI.
#include "sim/cpu/cpuid_table.h"

namespace sim {

void CpuidTable::Set(uint32_t leaf, cpu::CpuidRegisters value, uint32_t subleaf) {
  leaves_[{leaf, subleaf}] = value;
}

cpu::CpuidRegisters CpuidTable::Query(uint32_t leaf, uint32_t subleaf) const {
  if (auto it = leaves_.find({leaf, subleaf}); it != leaves_.end()) return it->second;
  if (auto it = leaves_.find({leaf, kAnySubleaf}); it != leaves_.end()) return it->second;
  return {0, 0, 0, 0};
}

uint16_t CpuidTable::SiAfterPresetQuery(uint32_t eax, uint32_t ebx, uint16_t si) const {
  const bool query = eax == kSimulatedQueryLeaf && ebx == kSimulatedQueryEbx && si == kSimulatedQuerySi;
  return query && simAnswer_ != 0 ? simAnswer_ : si;
}

}  // namespace sim
