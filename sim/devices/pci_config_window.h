// The memory-mapped configuration window at 0xF8000000: 256 buses of 1 MB,
// each function's 4 KB of registers at bus x 1 MB + device x 32 KB +
// function x 4 KB, over the shared configuration-space store.
#pragma once

#include <cstdint>

#include "sim/bus.h"
#include "sim/device.h"
#include "sim/devices/pci_config_space.h"

namespace sim::devices {

class PciConfigWindow final : public MmioDevice {
 public:
  static constexpr uint64_t kBuses = 256;
  static constexpr uint64_t kSize = kBuses * chipset::kPciConfigWindowBusStride;

  explicit PciConfigWindow(PciConfigSpace& space) : space_(space) {}

  void Install(IoBus& bus);

  uint64_t Read(Processor& caller, uint64_t address, Width width) override;
  void Write(Processor& caller, uint64_t address, Width width, uint64_t value) override;

 private:
  PciConfigSpace& space_;
};

}  // namespace sim::devices
