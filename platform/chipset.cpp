// Chipset helpers over the processor seam.
#include "platform/chipset.h"

namespace chipset {

namespace {
// Register offset bits forming the dword index (7:2) and the extended
// register number (11:8) of a configuration address.
inline constexpr uint32_t kDwordShift = 2;
inline constexpr uint32_t kDwordMask = 0x3F;
inline constexpr uint32_t kExtendedShift = 8;
inline constexpr uint32_t kExtendedMask = 0xF;
}  // namespace

// Splits the offset in two: 0x15C gives extended register 1 and dword 0x17 (0x57 cut to six bits).
// Bits 1:0 are dropped, so 0x15D selects the same dword.
PciConfigAddress MakePciConfigAddress(PciLocation location, uint32_t offset) {
  return PciConfigAddress()
      .set_enable(true)
      .set_extended_register((offset >> kExtendedShift) & kExtendedMask)
      .set_bus(location.bus)
      .set_device(location.device)
      .set_function(location.function)
      .set_dword((offset >> kDwordShift) & kDwordMask);
}

// The address port goes first, as it selects what the data port reaches; another write to it in
// between would redirect the read.
uint32_t PciConfigRead32(PciLocation location, uint32_t offset) {
  cpu::Out32(port::kPciConfigAddress, MakePciConfigAddress(location, offset).value());
  return cpu::In32(port::kPciConfigData);
}

void PciConfigWrite32(PciLocation location, uint32_t offset, uint32_t value) {
  cpu::Out32(port::kPciConfigAddress, MakePciConfigAddress(location, offset).value());
  cpu::Out32(port::kPciConfigData, value);
}

// The offset is added unmasked, so it must stay below the function stride or the sum reaches a
// following function.
uint64_t PciConfigWindowAddress(PciLocation location, uint32_t offset) {
  return kPciConfigWindowBase + location.bus * kPciConfigWindowBusStride +
         location.device * kPciConfigWindowDeviceStride + location.function * kPciConfigWindowFunctionStride +
         offset;
}

// A single access carries the whole address, with no port to set up first.
uint32_t PciWindowRead32(PciLocation location, uint32_t offset) {
  return cpu::MmioRead32(PciConfigWindowAddress(location, offset));
}

void PciWindowWrite32(PciLocation location, uint32_t offset, uint32_t value) {
  cpu::MmioWrite32(PciConfigWindowAddress(location, offset), value);
}

// The index selects what the data register reaches, so no other use of the pair may come between
// the two accesses.
uint32_t InternalRegisterRead(uint32_t index) {
  cpu::MmioWrite32(kInternalRegisterIndex, index);
  return cpu::MmioRead32(kInternalRegisterData);
}

void InternalRegisterWrite(uint32_t index, uint32_t value) {
  cpu::MmioWrite32(kInternalRegisterIndex, index);
  cpu::MmioWrite32(kInternalRegisterData, value);
}

}  // namespace chipset
