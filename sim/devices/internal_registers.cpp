// The index/data pair as two attached configuration registers.
#include "sim/devices/internal_registers.h"

#include "sim/devices/dword_access.h"

namespace sim::devices {

namespace {
// Exposes a sparse map of registers through two dwords in the host bridge's configuration space.
// The index must be written before the data register is used, and it stays selected until changed.
// Data accesses are logged; index writes are not.
constexpr chipset::PciLocation kHostBridge{0, 0, 0};
// Window address less window base, so 0xF80000B8 gives offset 0xB8.
constexpr uint32_t kIndexOffset =
    static_cast<uint32_t>(chipset::kInternalRegisterIndex - chipset::kPciConfigWindowBase);
constexpr uint32_t kDataOffset =
    static_cast<uint32_t>(chipset::kInternalRegisterData - chipset::kPciConfigWindowBase);
}  // namespace

InternalRegisters::InternalRegisters(PciConfigSpace& space) {
  // The callbacks capture this object's address, so it must stay in place for as long as the space
  // may call them.
  space.Attach(
      kHostBridge, kIndexOffset, [this] { return index_; },
      [this](uint32_t bits, uint32_t mask) { index_ = Merge(index_, bits, mask); });
  space.Attach(
      kHostBridge, kDataOffset, [this] { return ReadData(); },
      [this](uint32_t bits, uint32_t mask) { WriteData(bits, mask); });
}

uint32_t InternalRegisters::value(uint32_t index) const {
  auto it = values_.find(index);
  return it == values_.end() ? 0 : it->second;
}

uint32_t InternalRegisters::ReadData() {
  const uint32_t contents = value(index_);
  accesses_.push_back({index_, false, contents});
  return contents;
}

void InternalRegisters::WriteData(uint32_t bits, uint32_t byteMask) {
  uint32_t& contents = values_[index_];
  // Unwritten bytes survive: writing 0xAB to byte 1 of 0x11223344 leaves 0x1122AB44, and that
  // merged value is logged.
  contents = Merge(contents, bits, byteMask);
  accesses_.push_back({index_, true, contents});
}

}  // namespace sim::devices
