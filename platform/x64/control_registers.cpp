// Control registers and the floating-point set-up of the processor that runs
// the caller. Writes carry a memory clobber: CR0 and CR4 change how memory
// and instructions behave, so no access may move across them.
#include "platform/control_registers.h"

#include "platform/cpu.h"

namespace cpu {

uint64_t ReadCr0() {
  uint64_t value;
  asm volatile("mov %%cr0, %0" : "=r"(value));
  return value;
}

void WriteCr0(uint64_t value) {
  asm volatile("mov %0, %%cr0" : : "r"(value) : "memory");
}

uint64_t ReadCr3() {
  uint64_t value;
  asm volatile("mov %%cr3, %0" : "=r"(value));
  return value;
}

uint64_t ReadCr4() {
  uint64_t value;
  asm volatile("mov %%cr4, %0" : "=r"(value));
  return value;
}

void WriteCr4(uint64_t value) {
  asm volatile("mov %0, %%cr4" : : "r"(value) : "memory");
}

// A CR3 reload keeps global translations; toggling CR4.PGE drops them too.
void FlushTlb() {
  const uint64_t cr4 = ReadCr4();
  if (cr::Cr4(cr4).pge()) {
    WriteCr4(cr::Cr4(cr4).set_pge(false).value());
    WriteCr4(cr4);
    return;
  }
  const uint64_t cr3 = ReadCr3();
  asm volatile("mov %0, %%cr3" : : "r"(cr3) : "memory");
}

// FWAIT lets a pending x87 exception surface before FNINIT discards it. The
// driver itself never uses x87 or SSE (it is built general-registers-only);
// this prepares the unit for code that runs later on the processor. MXCSR
// can be loaded only once CR4.OSFXSR is set.
void InitializeFloatingPoint() {
  const uint16_t controlWord = cr::kX87ControlWordDefault;
  asm volatile("fwait\n\tfninit\n\tfldcw %0" : : "m"(controlWord) : "memory");
  WriteCr4(cr::Cr4(ReadCr4()).set_osfxsr(true).value());
  const uint32_t mxcsr = cr::kMxcsrDefault;
  asm volatile("ldmxcsr %0" : : "m"(mxcsr) : "memory");
}

}  // namespace cpu
