// Decoding of the configuration address and data ports. The address register
// takes only 32-bit accesses (narrower ones belong to other legacy
// registers); the data ports take 8, 16 and 32-bit accesses within the dword.
#include "sim/devices/pci_config_ports.h"

#include <algorithm>

#include "platform/msr.h"
#include "sim/cpu/processor.h"
#include "sim/devices/dword_access.h"

namespace sim::devices {

namespace port = chipset::port;

namespace {
constexpr uint32_t kExtendedRegisterShift = 8;
constexpr uint32_t kDwordShift = 2;
constexpr uint32_t kAllOnes = 0xFFFFFFFF;

bool NbCfgExtendedEnabled(const Processor& caller) {
  // An NB_CFG that the processor's MSR store does not hold counts as the gate being closed.
  auto nbCfg = caller.msrs.Peek(msr::NbCfg::kNumber);
  return nbCfg && msr::NbCfg(*nbCfg).enable_cf8_extended_config();
}

uint32_t WidthMask(Width width) {
  // Width counts bytes, so 2 gives 0xFFFF. Four bytes need their own branch, because shifting a
  // 32-bit one by 32 is undefined.
  return width >= kDwordBytes ? kAllOnes : (1u << (width * kBitsPerByte)) - 1;
}
}  // namespace

void PciConfigPorts::Install(IoBus& bus) {
  bus.AddPorts(port::kPciConfigAddress, port::kPciConfigAddress, *this);
  bus.AddPorts(port::kPciConfigData, static_cast<uint16_t>(port::kPciConfigData + kDwordBytes - 1), *this);
}

// The key is worked out afresh for each data access from the shared address_ and the caller's own
// NB_CFG. Two processors can therefore reach different registers through the same address value.
// When this returns false, key is left untouched.
bool PciConfigPorts::Target(Processor& caller, uint32_t* key) const {
  const chipset::PciConfigAddress address(address_);
  if (!address.enable()) return false;
  uint32_t offset = address.dword() << kDwordShift;
  if (extended_ == ExtendedRegisterBits::kGatedByNbCfg && NbCfgExtendedEnabled(caller)) {
    // The extended field supplies register bits 11:8: a field of 1 with dword 0x10 gives 0x40 |
    // 0x100 = 0x140.
    offset |= address.extended_register() << kExtendedRegisterShift;
  }
  const chipset::PciLocation location{static_cast<uint8_t>(address.bus()),
                                      static_cast<uint8_t>(address.device()),
                                      static_cast<uint8_t>(address.function())};
  *key = PciConfigSpace::Key(location, offset);
  return true;
}

uint32_t PciConfigPorts::In(Processor& caller, uint16_t port, Width width) {
  if (port == port::kPciConfigAddress) return width == kDwordBytes ? address_ : WidthMask(width);
  uint32_t key = 0;
  // With the enable bit clear the access reaches no register and reads as ones at the width asked
  // for.
  if (!Target(caller, &key)) return WidthMask(width);
  // A 4-byte read at 0xCFE has lane 2, so inside is 2. The register's upper two bytes land in the
  // low half of the result and the high half is filled with ones.
  const uint32_t lane = port - port::kPciConfigData;
  // An access that runs past 0xCFF reads ones in the bytes beyond the dword.
  const Width inside = std::min<Width>(width, kDwordBytes - lane);
  const uint32_t value =
      static_cast<uint32_t>(ReadBytes(lane, inside, [&](uint64_t) { return space_.Read(key); }));
  return (value | (kAllOnes & ~WidthMask(inside))) & WidthMask(width);
}

void PciConfigPorts::Out(Processor& caller, uint16_t port, Width width, uint32_t value) {
  if (port == port::kPciConfigAddress) {
    // A narrower write is dropped, so the address latched earlier stays in force.
    if (width == kDwordBytes) address_ = value;
    return;
  }
  uint32_t key = 0;
  if (!Target(caller, &key)) return;
  const uint32_t lane = port - port::kPciConfigData;
  // Clipping keeps a write that runs past 0xCFF inside the addressed dword; the bytes beyond it
  // are discarded and do not reach the next register.
  const Width inside = std::min<Width>(width, kDwordBytes - lane);
  WriteBytes(lane, inside, value,
             [&](uint64_t, uint32_t bits, uint32_t mask) { space_.Write(caller, key, bits, mask); });
}

}  // namespace sim::devices
