// The simulated platform's device interface: port and memory-mapped devices
// receive each access together with the processor that makes it, since some
// registers (the local APIC, the PCI extended-register gate) depend on it.
#pragma once

#include <cstdint>

namespace sim {

class Processor;

// Access width in bytes: 1, 2 or 4 (8 for memory-mapped accesses that allow it).
using Width = unsigned;

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint32_t In(Processor& caller, uint16_t port, Width width) = 0;
  virtual void Out(Processor& caller, uint16_t port, Width width, uint32_t value) = 0;
};

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual uint64_t Read(Processor& caller, uint64_t address, Width width) = 0;
  virtual void Write(Processor& caller, uint64_t address, Width width, uint64_t value) = 0;
};

}  // namespace sim
