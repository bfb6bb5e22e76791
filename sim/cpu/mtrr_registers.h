// The memory-typing registers as the simulated hardware reads them: the
// variable-range pairs, the default-type register, the SYSCFG bits that
// route fixed ranges and extend write-back up to TOM2, TOM2 itself, the
// fixed-range layout and the memory type codes.
#pragma once

#include <cstdint>

#include "platform/msr.h"

namespace sim::mtrr {

// Memory type codes, as the fixed bytes' bits 2:0 and a pair's base bits 7:0 hold them.
inline constexpr uint8_t kUncached = 0;
inline constexpr uint8_t kWriteCombining = 1;
inline constexpr uint8_t kWriteThrough = 4;
inline constexpr uint8_t kWriteProtected = 5;
inline constexpr uint8_t kWriteBack = 6;
// Not a code: two pairs of different types overlap where the hardware
// leaves the result undefined (anything but UC with anything, or WT with WB).
inline constexpr uint8_t kUndefinedType = 0xFF;
bool IsDefinedType(uint8_t code);
// "UC", "WC", "WT", "WP", "WB", "undefined", or "reserved-N".
const char* TypeName(uint8_t code);

// Variable-range pairs: base MSR 0x200 + 2i (address bits from 12 up, type
// in bits 7:0), mask MSR 0x201 + 2i (mask bits from 12 up, valid bit 11).
inline constexpr uint32_t kVariablePairCount = 8;
inline constexpr uint32_t kVariableBaseFirst = 0x200;
inline constexpr uint32_t kVariableMsrsPerPair = 2;
inline constexpr uint32_t kVariableMsrLast =
    kVariableBaseFirst + kVariablePairCount * kVariableMsrsPerPair - 1;
inline constexpr uint64_t kPairTypeMask = 0xFF;
inline constexpr uint64_t kMaskValid = 1ULL << 11;
inline constexpr unsigned kPageShift = 12;
inline constexpr uint64_t kPageSize = 1ULL << kPageShift;
// Bits 11:8 of a base and 10:0 of a mask are reserved.
inline constexpr uint64_t kBaseReservedLow = 0xF00;
inline constexpr uint64_t kMaskReservedLow = 0x7FF;
inline constexpr uint32_t VariableBaseMsr(uint32_t pair) {
  return kVariableBaseFirst + pair * kVariableMsrsPerPair;
}
inline constexpr uint32_t VariableMaskMsr(uint32_t pair) {
  return VariableBaseMsr(pair) + 1;
}

// SYSCFG: fixed-range routing enable (18), routing bits visible (19),
// TOP_MEM and IORRs enabled (20), TOM2 enabled (21), memory from 4 GB to
// TOM2 write-back by default (22).
inline constexpr unsigned kSyscfgFixDramEnBit = 18;
inline constexpr unsigned kSyscfgFixDramModEnBit = 19;
inline constexpr unsigned kSyscfgVarDramEnBit = 20;
inline constexpr unsigned kSyscfgTom2EnBit = 21;
inline constexpr unsigned kSyscfgTom2ForceWbBit = 22;
inline constexpr bool SyscfgBit(uint64_t syscfg, unsigned bit) {
  return ((syscfg >> bit) & 1) != 0;
}

// TOM2: the end of memory above 4 GB, in bits 47:23 (8 MB granules).
inline constexpr uint32_t kTopOfMemory2 = 0xC001001D;
inline constexpr uint64_t kTom2AddressMask = 0x0000FFFFFF800000ULL;
inline constexpr uint64_t kFourGb = 0x100000000ULL;

// The default-type register: type in bits 7:0, fixed ranges on (10), MTRRs on (11).
inline constexpr uint64_t kDefTypeMask = 0xFF;
inline constexpr unsigned kDefFixedEnableBit = 10;
inline constexpr unsigned kDefEnableBit = 11;

// CPUID 80000008h EAX bits 7:0: the physical address width.
inline constexpr uint32_t kLeafAddressSizes = 0x80000008;
inline constexpr uint32_t kPhysicalWidthMask = 0xFF;

// The fixed ranges below 1 MB: eleven registers of eight bytes each.
inline constexpr uint64_t kFixedRangesEnd = 0x100000;
inline constexpr unsigned kBytesPerFixedMsr = 8;
inline constexpr unsigned kBitsPerByte = 8;
inline constexpr uint8_t kFixedTypeBits = 0x07;
inline constexpr uint8_t kFixedWriteMemory = 0x08;  // writes reach system memory
inline constexpr uint8_t kFixedReadMemory = 0x10;   // reads come from system memory
inline constexpr uint8_t kFixedRoutingBits = kFixedWriteMemory | kFixedReadMemory;
struct FixedMsrLayout {
  uint32_t msr;
  uint64_t base;
  uint64_t granule;  // what each byte governs
};
inline constexpr FixedMsrLayout kFixedLayout[msr::kFixedRangeMtrrCount] = {
    {msr::kMtrrFix64k00000, 0x00000, 0x10000}, {msr::kMtrrFix16k80000, 0x80000, 0x4000},
    {msr::kMtrrFix16kA0000, 0xA0000, 0x4000},  {msr::kMtrrFix4kC0000, 0xC0000, 0x1000},
    {msr::kMtrrFix4kC8000, 0xC8000, 0x1000},   {msr::kMtrrFix4kD0000, 0xD0000, 0x1000},
    {msr::kMtrrFix4kD8000, 0xD8000, 0x1000},   {msr::kMtrrFix4kE0000, 0xE0000, 0x1000},
    {msr::kMtrrFix4kE8000, 0xE8000, 0x1000},   {msr::kMtrrFix4kF0000, 0xF0000, 0x1000},
    {msr::kMtrrFix4kF8000, 0xF8000, 0x1000}};

bool IsFixedMsr(uint32_t msr);
bool IsVariableMsr(uint32_t msr);
// A fixed or variable range register or the default-type register.
bool IsMtrrMsr(uint32_t msr);

}  // namespace sim::mtrr
