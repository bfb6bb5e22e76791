// The keyboard controller's command port 0x64, as far as the board uses it:
// the pulse-reset command resets the system through a callback the machine
// supplies; the status register always reads ready.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "sim/devices/bus.h"
#include "sim/devices/device.h"

namespace sim::devices {

class KeyboardController final : public PortDevice {
 public:
  using ResetCallback = std::function<void(Processor& caller)>;

  // Status: both buffers empty, self-test passed (system flag).
  static constexpr uint8_t kStatusSystemFlag = 0x04;
  static constexpr uint8_t kStatusReady = kStatusSystemFlag;

  explicit KeyboardController(ResetCallback reset) : reset_(std::move(reset)) {}

  // Claims port 0x64 on `bus`.
  void Install(IoBus& bus);

  uint32_t In(Processor& caller, uint16_t port, Width width) override;
  void Out(Processor& caller, uint16_t port, Width width, uint32_t value) override;

  // Every command byte written, in order (the reset command included).
  const std::vector<uint8_t>& commands() const { return commands_; }

 private:
  ResetCallback reset_;
  std::vector<uint8_t> commands_;
};

}  // namespace sim::devices
