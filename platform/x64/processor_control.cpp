// Interrupt flag, halting, cache write-back, the spin-wait hint and the
// time-stamp counter of the processor that runs the caller.
#include "platform/control_registers.h"
#include "platform/cpu.h"

namespace cpu {

void EnableInterrupts() {
  asm volatile("sti" : : : "memory");
}

void DisableInterrupts() {
  asm volatile("cli" : : : "memory");
}

uint32_t GetInterruptState() {
  uint64_t flags;
  asm volatile("pushfq\n\tpopq %0" : "=r"(flags));
  return cr::Rflags(flags).interrupt_enable() ? 1 : 0;
}

// An NMI or SMI can still end a HLT; the loop halts again.
void DisableInterruptsAndHaltForever() {
  for (;;) {
    asm volatile("cli\n\thlt" : : : "memory");
  }
}

void SpinForever() {
  for (;;) {
    asm volatile("pause" : : : "memory");
  }
}

void WriteBackInvalidateCaches() {
  asm volatile("wbinvd" : : : "memory");
}

// Also a compiler barrier, so a polling loop re-reads memory after it.
void Pause() {
  asm volatile("pause" : : : "memory");
}

uint64_t ReadTsc() {
  uint32_t low;
  uint32_t high;
  asm volatile("rdtsc" : "=a"(low), "=d"(high));
  constexpr unsigned kHighHalfShift = 32;
  return (static_cast<uint64_t>(high) << kHighHalfShift) | low;
}

}  // namespace cpu
