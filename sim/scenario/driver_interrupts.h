// What the interrupt steps reach of the driver: the IDTR image its
// descriptor-table set-up builds, and its default exception handler,
// registered as a native function so that emulated entry code can call it.
#pragma once

#include "platform/cpu.h"

namespace sim {
class Machine;
}

namespace sim::scenario {

const cpu::DescriptorTablePointer& DriverIdtr();
void RegisterDriverInterruptHandlers(Machine& machine);

}  // namespace sim::scenario
