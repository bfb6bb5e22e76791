// The driver's global descriptor table: one flat segment-descriptor
// definition, the nine-descriptor template every processor's GDT is copied
// from, and the GDTR image of the copy in ACPI NVS memory.
#pragma once

#include "platform/base/register.h"
#include "platform/cpu.h"

namespace gdt {

// A code or data segment descriptor, 8 bytes.
struct SegmentDescriptor : base::RegisterValue<SegmentDescriptor, uint64_t> {
  using RegisterValue::RegisterValue;
  BASE_FIELD(15, 0, limit_low);
  BASE_FIELD(39, 16, base_low);
  BASE_FIELD(43, 40, type);
  BASE_BIT(44, code_or_data);  // S: a code or data segment, not a system one
  BASE_FIELD(46, 45, privilege_level);
  BASE_BIT(47, present);
  BASE_FIELD(51, 48, limit_high);
  BASE_BIT(53, long_mode);       // L: 64-bit code
  BASE_BIT(54, default_32bit);   // D/B: 32-bit operands and stack
  BASE_BIT(55, granularity_4k);  // G: the limit counts 4 KB units
  BASE_FIELD(63, 56, base_high);
};

// Segment types (with S set).
inline constexpr uint64_t kTypeDataReadWriteAccessed = 0x3;
inline constexpr uint64_t kTypeCodeExecuteReadAccessed = 0xB;
// The whole address space: limit 0xFFFFF in 4 KB units, split 16 + 4 bits.
inline constexpr uint64_t kFlatLimitLow = 0xFFFF;
inline constexpr uint64_t kFlatLimitHigh = 0xF;
inline constexpr uint64_t kRing0 = 0;

enum class SegmentMode { k32Bit, k64Bit };

// A present ring-0 segment of `type` at base 0 over the whole address space.
constexpr uint64_t FlatSegment(uint64_t type, SegmentMode mode) {
  return SegmentDescriptor()
      .set_limit_low(kFlatLimitLow)
      .set_limit_high(kFlatLimitHigh)
      .set_type(type)
      .set_code_or_data(true)
      .set_privilege_level(kRing0)
      .set_present(true)
      .set_granularity_4k(true)
      .set_default_32bit(mode == SegmentMode::k32Bit)
      .set_long_mode(mode == SegmentMode::k64Bit)
      .value();
}

inline constexpr uint64_t kNullDescriptor = 0;
inline constexpr uint64_t kFlatData = FlatSegment(kTypeDataReadWriteAccessed, SegmentMode::k32Bit);
inline constexpr uint64_t kFlatCode32 = FlatSegment(kTypeCodeExecuteReadAccessed, SegmentMode::k32Bit);
inline constexpr uint64_t kFlatCode64 = FlatSegment(kTypeCodeExecuteReadAccessed, SegmentMode::k64Bit);

// A segment selector: descriptor index, table indicator (set: the LDT) and
// requested privilege level.
struct SegmentSelector : base::RegisterValue<SegmentSelector, uint16_t> {
  using RegisterValue::RegisterValue;
  BASE_FIELD(15, 3, index);
  BASE_BIT(2, local_table);
  BASE_FIELD(1, 0, requested_privilege);
};

inline constexpr uint32_t kEntries = 9;
inline constexpr uint32_t kTemplateSize = kEntries * sizeof(uint64_t);  // 72 bytes
inline constexpr uint16_t kLimit = kTemplateSize - 1;                   // 0x47

}  // namespace gdt

// The template, in selector order: null, data, 32-bit code, data, 32-bit
// code, null, data, 64-bit code, null.
extern const uint64_t GdtTemplate[gdt::kEntries];
static_assert(sizeof(uint64_t) * gdt::kEntries == 72, "nine descriptors");

// True when `cs`, the code selector a processor runs with, names a ring-0
// 64-bit code descriptor of the template: only then can that processor load
// the copy without reloading CS, since its next far transfer (an interrupt
// gate, an IRETQ) takes the descriptor at the same selector from the copy.
bool GdtTemplateHasLongModeCodeAt(uint16_t cs);

// Limit 0x47 and the base of the copy, loaded on the boot processor by the
// initialisation sequence (or, where the copy cannot be loaded, the
// firmware's GDTR it keeps); read back from there by application-processor
// start-up.
extern cpu::DescriptorTablePointer mGdtr;
