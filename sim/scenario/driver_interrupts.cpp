// The driver's IDTR image and default exception handler, for the interrupt
// steps.
#include "sim/scenario/driver_interrupts.h"

#include "interrupts/default_exception_handler.h"
#include "interrupts/idt.h"
#include "sim/machine/machine.h"
#include "sim/machine/native_interrupt_handler.h"

namespace sim::scenario {

const cpu::DescriptorTablePointer& DriverIdtr() {
  return mIdtr;
}

void RegisterDriverInterruptHandlers(Machine& machine) {
  // It halts the processor for good.
  RegisterNativeInterruptHandler(machine, DefaultExceptionHandler);
}

}  // namespace sim::scenario
