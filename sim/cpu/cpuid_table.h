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

  // The simulated-processor query: CPUID leaf kSimulatedQueryLeaf with EBX
  // kSimulatedQueryEbx and SI preset to kSimulatedQuerySi. A simulated
  // processor intercepts exactly this query and answers in SI; a physical
  // processor runs it as an ordinary CPUID and leaves SI alone.
  static constexpr uint32_t kSimulatedQueryLeaf = 0xBACCD00B;
  static constexpr uint32_t kSimulatedQueryEbx = 2;
  static constexpr uint16_t kSimulatedQuerySi = 0;

  // The SI value the simulated-processor query leaves behind; 0 (the
  // default) behaves as a physical processor.
  void SetSimulatedProcessorAnswer(uint16_t si) { simAnswer_ = si; }
  uint16_t simulated_processor_answer() const { return simAnswer_; }
  // SI after a CPUID with EAX `eax`, EBX `ebx` and SI preset to `si`: the
  // answer for the exact query on a simulated processor, `si` otherwise.
  uint16_t SiAfterPresetQuery(uint32_t eax, uint32_t ebx, uint16_t si) const;

 private:
  std::map<std::pair<uint32_t, uint32_t>, cpu::CpuidRegisters> leaves_;
  uint16_t simAnswer_ = 0;
};

}  // namespace sim
