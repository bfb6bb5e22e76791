// The driver's IDTR image and default exception handler, for the interrupt
// steps.
#include "sim/scenario/driver_interrupts.h"

#include "interrupts/default_exception_handler.h"
#include "interrupts/idt.h"
#include "sim/machine.h"

namespace sim::scenario {

const cpu::DescriptorTablePointer& DriverIdtr() {
  return mIdtr;
}

void RegisterDriverInterruptHandlers(Machine& machine) {
  machine.RegisterNative(
      reinterpret_cast<uint64_t>(&DefaultExceptionHandler), [](const NativeCall& call) -> uint64_t {
        // The entry routine calls with (vector, record) in RCX and RDX; the
        // handler halts the processor for good.
        DefaultExceptionHandler(static_cast<EFI_EXCEPTION_TYPE>(call.rcx),
                                EFI_SYSTEM_CONTEXT{reinterpret_cast<EFI_SYSTEM_CONTEXT_X64*>(call.rdx)});
      });
}

}  // namespace sim::scenario
