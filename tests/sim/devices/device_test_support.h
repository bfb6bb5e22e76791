// Small helpers for the device tests: simulated processors to make accesses
// with, and byte-wide port access shorthands.
#pragma once

#include <cstdint>

#include "sim/cpu/processor.h"
#include "sim/devices/device.h"

namespace sim::testing {

// Two processors with distinct indices, APIC IDs and clocks.
struct TwoProcessors {
  Processor p0{0, 0x00};
  Processor p1{1, 0x11};
};

inline void Out8(PortDevice& device, Processor& caller, uint16_t port, uint8_t value) {
  device.Out(caller, port, 1, value);
}
inline uint8_t In8(PortDevice& device, Processor& caller, uint16_t port) {
  return static_cast<uint8_t>(device.In(caller, port, 1));
}

}  // namespace sim::testing
