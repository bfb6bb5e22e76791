// Model-specific registers and CPUID on the processor that runs the caller.
// RDMSR/WRMSR split the 64-bit value across EDX:EAX; CPUID takes its
// sub-leaf in ECX.
#include "platform/cpu.h"
#include "platform/x64/routines.h"

namespace cpu {

namespace {
constexpr unsigned kHighHalfShift = 32;
}  // namespace

uint64_t ReadMsr(uint32_t msr) {
  uint32_t low;
  uint32_t high;
  asm volatile("rdmsr" : "=a"(low), "=d"(high) : "c"(msr));
  return (static_cast<uint64_t>(high) << kHighHalfShift) | low;
}

// The memory clobber keeps stores the compiler holds in registers from
// crossing an MSR write that changes how memory behaves (MTRRs).
void WriteMsr(uint32_t msr, uint64_t value) {
  const auto low = static_cast<uint32_t>(value);
  const auto high = static_cast<uint32_t>(value >> kHighHalfShift);
  asm volatile("wrmsr" : : "c"(msr), "a"(low), "d"(high) : "memory");
}

void Cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
  const uint32_t subleaf = ecx != nullptr ? *ecx : 0;
  uint32_t a;
  uint32_t b;
  uint32_t c;
  uint32_t d;
  asm volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(subleaf));
  if (eax != nullptr) *eax = a;
  if (ebx != nullptr) *ebx = b;
  if (ecx != nullptr) *ecx = c;
  if (edx != nullptr) *edx = d;
}

uint16_t CpuidPresetSi(uint32_t eax, uint32_t ebx, uint16_t si) {
  return X64CpuidPresetSi(eax, ebx, si);
}

}  // namespace cpu
