// The local APIC page at 0xFEE00000: every access reaches the registers of
// the processor that makes it. ID, spurious vector, the interrupt command
// register and LINT0/LINT1 live in the processor's LocalApicState, the
// version is read-only, other registers are kept per processor here. A
// write of the command register's low half sends an IPI through a callback.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "sim/devices/bus.h"
#include "sim/devices/device.h"

namespace sim::devices {

class LocalApicPage final : public MmioDevice {
 public:
  static constexpr uint64_t kSize = 0x1000;
  using IpiCallback = std::function<void(Processor& sender, uint32_t icrLow, uint32_t icrHigh)>;

  explicit LocalApicPage(IpiCallback sendIpi) : sendIpi_(std::move(sendIpi)) {}

  void Install(IoBus& bus);

  uint64_t Read(Processor& caller, uint64_t address, Width width) override;
  void Write(Processor& caller, uint64_t address, Width width, uint64_t value) override;

  // A register outside the processor's LocalApicState, 0 when never written.
  uint32_t other_register(int processor, uint32_t offset) const;

 private:
  uint32_t ReadRegister(Processor& caller, uint32_t offset) const;
  void WriteRegister(Processor& caller, uint32_t offset, uint32_t bits, uint32_t mask);

  IpiCallback sendIpi_;
  std::map<std::pair<int, uint32_t>, uint32_t> others_;  // (processor, offset)
};

}  // namespace sim::devices
