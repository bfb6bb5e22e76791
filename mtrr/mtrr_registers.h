// The memory type range registers and the bits around them, as typed values:
// the variable-range pairs, the fixed-range byte layout, the default-type
// register, SYSCFG's DRAM bits and TOM2, CR0's cache bits, the type codes.
#pragma once

#include "mp/core_count.h"
#include "platform/base/register.h"
#include "platform/control_registers.h"
#include "platform/msr.h"

namespace mtrr {

// --- memory type codes (a fixed-range byte's bits 0-2, a pair's base bits 0-7) ---
inline constexpr uint8_t kTypeUncached = 0;        // UC
inline constexpr uint8_t kTypeWriteCombining = 1;  // WC
inline constexpr uint8_t kTypeWriteThrough = 4;    // WT
inline constexpr uint8_t kTypeWriteProtected = 5;  // WP
inline constexpr uint8_t kTypeWriteBack = 6;       // WB

// --- physical address limits ---
inline constexpr uint64_t kPageSize = 0x1000;
inline constexpr uint64_t kPageOffsetMask = kPageSize - 1;
// The end of the fixed-range MTRRs' first megabyte.
inline constexpr uint64_t kFixedRangeEnd = 0x100000;
inline constexpr uint64_t kFourGb = 0x100000000ULL;
// The highest end a request may name: 2^40.
inline constexpr unsigned kRequestLimitBits = 40;
inline constexpr uint64_t kRequestLimit = 1ULL << kRequestLimitBits;

// --- physical address width: CPUID 80000008h EAX ---
struct AddressSizesEax : base::RegisterValue<AddressSizesEax, uint32_t> {
  using RegisterValue::RegisterValue;
  BASE_FIELD(7, 0, physical_address_bits);
  BASE_FIELD(15, 8, linear_address_bits);
};
inline constexpr uint32_t kCpuidHighestExtendedLeaf = 0x80000000;
// The width to assume when the processor does not report one: the
// architectural default of processors without the address-size leaf.
inline constexpr uint8_t kDefaultPhysicalAddressBits = 36;
// The widest physical address the architecture defines (bits 12-51 of a
// pair's base and mask can hold address bits).
inline constexpr uint8_t kMaxPhysicalAddressBits = 52;

// Address bits 12 up to (width - 1): the bits a pair's base and mask carry
// on a processor whose physical addresses are `width` bits wide.
constexpr uint64_t PhysicalAddressMask(uint8_t width) {
  return ((1ULL << width) - 1) & ~kPageOffsetMask;
}

// --- variable-range pairs: base 0x200 + 2i, mask 0x201 + 2i, i = 0..7 ---
inline constexpr uint32_t kVariableMtrrPairCount = 8;
inline constexpr uint32_t kVariableMtrrFirstBase = 0x200;
inline constexpr uint32_t kVariableMtrrMaskOffset = 1;  // mask MSR = base MSR + 1

// A pair's base register: bits 0-7 the type, address bits 12 up to the
// physical width the first address of the block.
struct VariableMtrrBase : base::RegisterValue<VariableMtrrBase, uint64_t> {
  using RegisterValue::RegisterValue;
  BASE_FIELD(7, 0, type);
};
// A pair's mask register: bit 11 the pair is in use; address bits 12 up to
// the physical width are set where an address must match the base.
struct VariableMtrrMask : base::RegisterValue<VariableMtrrMask, uint64_t> {
  using RegisterValue::RegisterValue;
  BASE_BIT(11, valid);
};

// --- fixed-range MTRRs: one byte per range ---
inline constexpr uint32_t kFixedMtrrRowCount = msr::kFixedRangeMtrrCount;
inline constexpr unsigned kFixedBytesPerRow = 8;
inline constexpr unsigned kBitsPerByte = 8;
inline constexpr uint8_t kFixedByteMask = 0xFF;
// Bits 0-2 of a fixed-range byte: its memory type.
inline constexpr uint8_t kFixedByteTypeMask = 0x07;
// Bits 3-4 of a fixed-range byte: the memory-routing bits (bit 4: reads go
// to system memory, bit 3: writes go to system memory). Only the legacy
// region code changes them; a commit keeps each processor's own.
inline constexpr uint8_t kFixedByteRoutingMask = 0x18;
inline constexpr uint64_t kFixedRoutingBits = msr::kFixedRangeMtrrRdWrMemBits;
static_assert(kFixedRoutingBits == 0x1818181818181818ULL, "bits 3-4 of every byte");

// --- MSR 0x2FF, the default memory type ---
using MtrrDefType = msr::MtrrDefType;
// Every MTRR off and the default type UC: the value written before any MTRR
// is written.
inline constexpr uint64_t kDefTypeAllOff = MtrrDefType().value();
// The value the commit writes back, and the precondition the whole request
// path relies on: MTRRs on, fixed ranges on, default type UC. Memory without
// a pair (above 1 MB) is uncached only because of it.
inline constexpr uint64_t kDefTypeEnabledUncached =
    MtrrDefType().set_enable(true).set_fixed_enable(true).set_type(kTypeUncached).value();
static_assert(kDefTypeEnabledUncached == 0xC00, "E and FE set, type UC");

// --- SYSCFG (MSR 0xC0010010) ---
// Bit 18 makes the fixed-range bytes' routing bits take effect, bit 19
// makes them readable and writable; with bits 21 and 22 both set, memory
// from 4 GB up to TOM2 is write-back where no variable pair matches it (an
// address without a pair there is not uncached).
using Syscfg = msr::Syscfg;
inline constexpr uint64_t kSyscfgFixedRoutingAccess =
    Syscfg().set_mtrr_fix_dram_en(true).set_mtrr_fix_dram_mod_en(true).value();
static_assert(kSyscfgFixedRoutingAccess == 0xC0000, "bits 18-19");

// Top of memory 2 (MSR 0xC001001D): the end of DRAM above 4 GB; bits 23 up
// to the physical width hold the address.
struct TopOfMemory2 : msr::MsrRegister<TopOfMemory2, 0xC001001D> {
  using MsrRegister::MsrRegister;
};
inline constexpr uint64_t kTopOfMemory2Granule = 0x800000;  // 8 MB
inline constexpr uint64_t kTopOfMemory2LowMask = kTopOfMemory2Granule - 1;

// --- CR0: CD (bit 30) and NW (bit 29) together turn the caches off ---
inline constexpr uint64_t kCr0CachesOff = cr::Cr0().set_cd(true).set_nw(true).value();
static_assert(kCr0CachesOff == 0x60000000, "CD and NW");

}  // namespace mtrr
