// Processor state transitions that hardware defines: INIT.
#include "sim/cpu/processor.h"

#include "platform/control_registers.h"

namespace sim {

// Names the run states and sets the registers INIT defines; construction uses the same INIT path,
// so both start from equal control registers.
const char* RunStateName(RunState state) {
  switch (state) {
    case RunState::kWaitForSipi:
      return "wait-for-sipi";
    case RunState::kRunning:
      return "running";
    case RunState::kHalted:
      return "halted";
    case RunState::kNotAnswering:
      return "not-answering";
  }
  return "?";
}

Processor::Processor(int index, uint8_t apicId) : index_(index) {
  // Widened before the shift so that an ID of 0x80 or more does not overflow a signed int; ID 3
  // becomes 0x03000000.
  apic.id = static_cast<uint32_t>(apicId) << 24;
  ApplyInitState();
}

void Processor::ApplyInitState() {
  system = ArchRegisters{};
  // Must follow the assignment above, which overwrites the whole structure.
  system.cr0 = cr::kCr0ResetValue;
}

}  // namespace sim
