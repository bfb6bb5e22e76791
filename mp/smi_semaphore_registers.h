// The registers that tell where the SMI-disable byte's semaphore block lies:
// the package type in CPUID, the internal registers behind the index/data
// pair, the configuration registers of device 0:8.0 and the base MSR.
#pragma once

#include "platform/base/register.h"
#include "platform/chipset.h"
#include "platform/msr.h"

namespace smi_semaphore {

// CPUID 80000001h EBX: the package type in bits 31:28. Family 15h models
// 60h-6Fh in package type 2 announce the block through their own registers.
struct ExtendedSignatureEbx : base::RegisterValue<ExtendedSignatureEbx, uint32_t> {
  using RegisterValue::RegisterValue;
  BASE_FIELD(31, 28, pkg_type);
};
inline constexpr uint32_t kPackageTypeWithOwnLocator = 2;

// A 32-bit internal processor register read through the index/data pair.
template <typename Derived, uint32_t Index>
class InternalRegister : public base::RegisterValue<Derived, uint32_t> {
 public:
  static constexpr uint32_t kIndex = Index;
  using base::RegisterValue<Derived, uint32_t>::RegisterValue;
  static Derived Read() { return Derived(chipset::InternalRegisterRead(Index)); }
};

// Block bases that come from a register field lie on a 1 MB boundary: bits
// 31:20 of the register.
inline constexpr uint32_t kBlockBaseMask = 0xFFF00000;

// Family 15h models 60h-6Fh in package type 2: bit 2 says the block exists.
struct SemaphorePresence15h : InternalRegister<SemaphorePresence15h, 0xC0018000> {
  using InternalRegister::InternalRegister;
  BASE_BIT(2, block_present);
};

// Every other processor: the block base in bits 31:20; 0 when there is none.
struct SemaphoreBaseInternal : InternalRegister<SemaphoreBaseInternal, 0x13B102E0> {
  using InternalRegister::InternalRegister;
  constexpr uint32_t block_base() const { return value() & kBlockBaseMask; }
};

// Device 0:8.0, through the configuration window (0xF8040000).
inline constexpr chipset::PciLocation kLocatorFunction{0, 8, 0};

// Offset 0x48: bit 12 set means the base MSR holds the block base.
struct SemaphoreBaseSelect
    : chipset::PciConfigRegister<SemaphoreBaseSelect, kLocatorFunction, 0x48, chipset::ThroughWindow> {
  using PciConfigRegister::PciConfigRegister;
  BASE_BIT(12, base_in_msr);
};

// Offset 0x20: the block base in bits 31:20 when bit 12 above is clear.
struct SemaphoreBaseConfig
    : chipset::PciConfigRegister<SemaphoreBaseConfig, kLocatorFunction, 0x20, chipset::ThroughWindow> {
  using PciConfigRegister::PciConfigRegister;
  constexpr uint32_t block_base() const { return value() & kBlockBaseMask; }
};

// The base MSR: the block base in its low 32 bits, taken as it stands.
struct SemaphoreBaseMsr : msr::MsrRegister<SemaphoreBaseMsr, 0xC00110A2> {
  using MsrRegister::MsrRegister;
  BASE_FIELD(31, 0, block_base);
};

// On the family 15h path a base of all ones means no block.
inline constexpr uint32_t kNoBlock15h = 0xFFFFFFFF;

}  // namespace smi_semaphore
