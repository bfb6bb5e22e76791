// CPUID answers of a simulated processor: an exact (leaf, sub-leaf) entry
// wins over a sub-leaf-independent one; unknown leaves answer zeros.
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

}  // namespace sim
