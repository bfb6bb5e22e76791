// The memory-mapped configuration window at 0xF8000000: 1 MB per bus, each
// function's 4 KB of registers at bus x 1 MB + device x 32 KB + function x
// 4 KB, over the shared configuration-space store. All 256 buses would run
// from 0xF8000000 past 4 GB, over the chipset page at 0xFED80000 and the
// local APIC, so the board decodes the first 64 buses unless it says less.
#pragma once

#include <cstdint>

#include "sim/devices/bus.h"
#include "sim/devices/device.h"
#include "sim/devices/pci_config_space.h"

namespace sim::devices {

class PciConfigWindow final : public MmioDevice {
 public:
  static constexpr unsigned kDefaultBuses = 64;

  explicit PciConfigWindow(PciConfigSpace& space, unsigned buses = kDefaultBuses)
      : space_(space), buses_(buses) {}
  uint64_t size() const { return buses_ * chipset::kPciConfigWindowBusStride; }

  void Install(IoBus& bus);

  uint64_t Read(Processor& caller, uint64_t address, Width width) override;
  void Write(Processor& caller, uint64_t address, Width width, uint64_t value) override;

 private:
  PciConfigSpace& space_;
  unsigned buses_;
};

}  // namespace sim::devices
