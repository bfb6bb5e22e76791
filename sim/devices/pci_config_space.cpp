// The configuration-space store and its write log.
#include "sim/devices/pci_config_space.h"

#include <stdexcept>

#include "sim/cpu/processor.h"
#include "sim/devices/dword_access.h"

namespace sim::devices {

namespace {
// This works out to 0xFFC: it drops the two byte-lane bits and anything above the function's 4 KB.
constexpr uint32_t kDwordOffsetMask = (PciConfigSpace::kFunctionBytes - 1) & ~(kDwordBytes - 1);
constexpr uint32_t kBusShift = 20;
constexpr uint32_t kDeviceShift = 15;
constexpr uint32_t kFunctionShift = 12;
constexpr uint32_t kBusMask = 0xFF;
constexpr uint32_t kDeviceMask = 0x1F;
constexpr uint32_t kFunctionMask = 0x7;
}  // namespace

// Bus 0, device 0x18, function 3, offset 0x44 gives 0xC0000 | 0x3000 | 0x44 = 0xC3044. Device and
// function are masked so that an oversized number cannot spill into the field above.
uint32_t PciConfigSpace::Key(chipset::PciLocation location, uint32_t offset) {
  return (static_cast<uint32_t>(location.bus) << kBusShift) |
         ((location.device & kDeviceMask) << kDeviceShift) |
         ((location.function & kFunctionMask) << kFunctionShift) | (offset & kDwordOffsetMask);
}

chipset::PciLocation PciConfigSpace::LocationOf(uint32_t key) {
  return {static_cast<uint8_t>((key >> kBusShift) & kBusMask),
          static_cast<uint8_t>((key >> kDeviceShift) & kDeviceMask),
          static_cast<uint8_t>((key >> kFunctionShift) & kFunctionMask)};
}

void PciConfigSpace::Set(chipset::PciLocation location, uint32_t offset, uint32_t value) {
  // This goes straight to the store: nothing is logged and no attached handler runs.
  values_[Key(location, offset)] = value;
}

std::optional<uint32_t> PciConfigSpace::Peek(chipset::PciLocation location, uint32_t offset) const {
  auto it = values_.find(Key(location, offset));
  // An empty result tells a register that was never stored from one that holds all ones, which
  // Read cannot do.
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

uint32_t PciConfigSpace::Read(uint32_t key) const {
  // An attached model takes precedence over a stored value under the same key.
  if (auto it = attached_.find(key); it != attached_.end()) return it->second.read();
  auto it = values_.find(key);
  return it == values_.end() ? kUnsetValue : it->second;
}

void PciConfigSpace::Write(Processor& caller, uint32_t key, uint32_t bits, uint32_t byteMask) {
  // Logging comes first, so writes to attached registers are recorded too, with the bits outside
  // the mask zeroed.
  writes_.push_back({key, bits & byteMask, byteMask, caller.index(), caller.clock});
  if (auto it = attached_.find(key); it != attached_.end()) {
    // The handler gets the bits unmasked and has to apply byteMask itself.
    it->second.write(bits, byteMask);
    return;
  }
  // Writing byte 0x12 to lane 0 of an unset register leaves 0xFFFFFF12.
  uint32_t& value = values_.try_emplace(key, kUnsetValue).first->second;
  value = Merge(value, bits, byteMask);
}

void PciConfigSpace::Attach(chipset::PciLocation location, uint32_t offset, ReadHandler read,
                            WriteHandler write) {
  // try_emplace does not replace an existing entry, so after a second attach throws, the first
  // model still owns the register.
  if (!attached_.try_emplace(Key(location, offset), Attached{std::move(read), std::move(write)}).second) {
    throw std::invalid_argument("configuration register already attached to a device model");
  }
}

}  // namespace sim::devices
