// Memory-mapped registers bound to their place: at a fixed physical address,
// or at an offset of a block whose base the driver finds at run time.
#pragma once

#include "platform/base/register.h"
#include "platform/cpu.h"

namespace chipset {

// An 8-bit register at a fixed physical address.
template <typename Derived, uint64_t Address>
class Mmio8Register : public base::RegisterValue<Derived, uint8_t> {
 public:
  static constexpr uint64_t kAddress = Address;
  using base::RegisterValue<Derived, uint8_t>::RegisterValue;
  static Derived Read() { return Derived(cpu::MmioRead8(Address)); }
  void Write() const { cpu::MmioWrite8(Address, this->value()); }
};

// A 32-bit register at `Offset` in a block located at run time.
template <typename Derived, uint32_t Offset>
class MmioBlockRegister : public base::RegisterValue<Derived, uint32_t> {
 public:
  static constexpr uint32_t kOffset = Offset;
  using base::RegisterValue<Derived, uint32_t>::RegisterValue;
  static Derived Read(uint64_t blockBase) { return Derived(cpu::MmioRead32(blockBase + Offset)); }
  void Write(uint64_t blockBase) const { cpu::MmioWrite32(blockBase + Offset, this->value()); }
};

}  // namespace chipset
