// A simulated processor's CPUID answers by leaf and sub-leaf, and its answer
// to the simulated-processor query (CPUID with SI preset).
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "platform/cpu.h"

namespace sim {

class CpuidTable {
 public:
  // Sub-leaf-independent leaves are stored with subleaf kAnySubleaf.
  static constexpr uint32_t kAnySubleaf = 0xFFFFFFFF;
  void Set(uint32_t leaf, cpu::CpuidRegisters value, uint32_t subleaf = kAnySubleaf);
  // Leaves not in the table answer all zeros, as unused leaves do.
  cpu::CpuidRegisters Query(uint32_t leaf, uint32_t subleaf) const;

  // The SI value a CPUID with the simulated-processor query leaves behind;
  // 0 (the default) behaves as a physical processor, which leaves SI alone.
  void SetSimulatedProcessorAnswer(uint16_t si) { simAnswer_ = si; }
  uint16_t simulated_processor_answer() const { return simAnswer_; }

 private:
  std::map<std::pair<uint32_t, uint32_t>, cpu::CpuidRegisters> leaves_;
  uint16_t simAnswer_ = 0;
};

}  // namespace sim
