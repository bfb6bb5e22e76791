// PCI configuration space through 0xCF8/0xCFC and through the memory-mapped
// window at 0xF8000000, and configuration registers bound to their place:
//
//   struct Foo : PciConfigRegister<Foo, PciLocation{0, 0x18, 3}, 0xE8> {...};
//   Foo::Read().set_bar(true).Write();
//
// (ThroughWindow as a fourth argument reaches it through the window.)
#pragma once

#include "platform/base/register.h"

namespace chipset {

struct PciLocation {
  uint8_t bus;
  uint8_t device;    // 0-31
  uint8_t function;  // 0-7
};

// The processor's northbridge: bus 0, device 18h; its functions hold the
// node, power and capability registers.
inline constexpr uint8_t kNorthbridgeBus = 0;
inline constexpr uint8_t kNorthbridgeDevice = 0x18;
constexpr PciLocation NorthbridgeFunction(uint8_t function) {
  return PciLocation{.bus = kNorthbridgeBus, .device = kNorthbridgeDevice, .function = function};
}

// The 0xCF8 configuration address: enable bit 31, register bits 11:8 in bits
// 27:24, bus in 23:16, device in 15:11, function in 10:8, register bits 7:2.
struct PciConfigAddress : base::RegisterValue<PciConfigAddress, uint32_t> {
  using RegisterValue::RegisterValue;
  BASE_BIT(31, enable);
  BASE_FIELD(27, 24, extended_register);
  BASE_FIELD(23, 16, bus);
  BASE_FIELD(15, 11, device);
  BASE_FIELD(10, 8, function);
  BASE_FIELD(7, 2, dword);
};
PciConfigAddress MakePciConfigAddress(PciLocation location, uint32_t offset);

uint32_t PciConfigRead32(PciLocation location, uint32_t offset);
void PciConfigWrite32(PciLocation location, uint32_t offset, uint32_t value);

// Memory-mapped configuration window.
inline constexpr uint64_t kPciConfigWindowBase = 0xF8000000;
inline constexpr uint64_t kPciConfigWindowBusStride = 0x100000;
inline constexpr uint64_t kPciConfigWindowDeviceStride = 0x8000;
inline constexpr uint64_t kPciConfigWindowFunctionStride = 0x1000;
uint64_t PciConfigWindowAddress(PciLocation location, uint32_t offset);
uint32_t PciWindowRead32(PciLocation location, uint32_t offset);
void PciWindowWrite32(PciLocation location, uint32_t offset, uint32_t value);

// How a configuration register is reached: through 0xCF8/0xCFC (offsets
// above 0xFF need the extended configuration bits of the northbridge
// configuration MSR on family 15h models 60h-6Fh), or through the
// memory-mapped window.
struct ThroughPorts {
  static uint32_t Read(PciLocation location, uint32_t offset) { return PciConfigRead32(location, offset); }
  static void Write(PciLocation location, uint32_t offset, uint32_t value) {
    PciConfigWrite32(location, offset, value);
  }
};
struct ThroughWindow {
  static uint32_t Read(PciLocation location, uint32_t offset) { return PciWindowRead32(location, offset); }
  static void Write(PciLocation location, uint32_t offset, uint32_t value) {
    PciWindowWrite32(location, offset, value);
  }
};

// A 32-bit configuration register of one function, at its offset.
template <typename Derived, PciLocation Location, uint32_t Offset, typename Access = ThroughPorts>
class PciConfigRegister : public base::RegisterValue<Derived, uint32_t> {
 public:
  static constexpr PciLocation kLocation = Location;
  static constexpr uint32_t kOffset = Offset;
  using base::RegisterValue<Derived, uint32_t>::RegisterValue;
  static Derived Read() { return Derived(Access::Read(Location, Offset)); }
  void Write() const { Access::Write(Location, Offset, this->value()); }
};

}  // namespace chipset
