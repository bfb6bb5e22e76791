// The platform's port and memory-mapped buses: which device answers which
// port range or physical address range. A range that overlaps one already
// claimed is refused at set-up with an error naming both.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/devices/device.h"

namespace sim {

class IoBus {
 public:
  // Claims ports first..last (inclusive) or [base, base + size) for `device`;
  // throws std::invalid_argument for an empty range or an overlap.
  void AddPorts(uint16_t first, uint16_t last, PortDevice& device);
  void AddMmio(uint64_t base, uint64_t size, MmioDevice& device);
  // Null when no device claims the port or address.
  PortDevice* FindPort(uint16_t port) const;
  MmioDevice* FindMmio(uint64_t address) const;

  struct MmioWindow {
    uint64_t base;
    uint64_t size;
  };
  // Every claimed memory-mapped range, in address order.
  std::vector<MmioWindow> mmio_windows() const;

 private:
  struct PortRange {
    uint16_t last;
    PortDevice* device;
  };
  struct MmioRange {
    uint64_t last;
    MmioDevice* device;
  };
  std::map<uint16_t, PortRange> ports_;  // by first port
  std::map<uint64_t, MmioRange> mmio_;   // by base
};

}  // namespace sim
