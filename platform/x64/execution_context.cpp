// The execution-context primitives of the image: parking a processor in the
// halt loop and the role exchange between two processors.
#include "platform/cpu.h"
#include "platform/x64/routines.h"

namespace cpu {

// Interrupts go off first, so that only INIT ends the sleep; the jump
// leaves the current context behind for good (its stack may be reused).
void ParkInHaltLoop(uint64_t haltLoop) {
  asm volatile("cli\n\tjmp *%0" : : "r"(haltLoop) : "memory");
  __builtin_unreachable();
}

// The stack switch is machine code (exchange_context.S); this frame, if the
// compiler keeps one, lives on the moving stack and moves with it.
void ExchangeExecutionContext(volatile uint64_t* publish, volatile uint64_t* take) {
  X64ExchangeExecutionContext(publish, take);
}

}  // namespace cpu
