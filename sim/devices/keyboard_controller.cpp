// Keyboard-controller commands: only the pulse-reset command acts.
#include "sim/devices/keyboard_controller.h"

#include "platform/chipset.h"

namespace sim::devices {

void KeyboardController::Install(IoBus& bus) {
  bus.AddPorts(chipset::port::kKeyboardControllerCommand, chipset::port::kKeyboardControllerCommand, *this);
}

uint32_t KeyboardController::In(Processor&, uint16_t, Width) {
  return kStatusReady;
}

void KeyboardController::Out(Processor& caller, uint16_t, Width, uint32_t value) {
  const uint8_t command = static_cast<uint8_t>(value);
  commands_.push_back(command);
  // The callback may not return (the machine ends the run as a reset).
  if (command == chipset::kKeyboardControllerPulseReset && reset_) reset_(caller);
}

}  // namespace sim::devices
