// The legacy region's routing bits: the page table over 0xC0000-0xFFFFF,
// SetLegacyRegionAccess on the calling processor's fixed-range MTRRs, and
// the start-up step that protects the BIOS area.
#include "mtrr/legacy_region.h"

#include "mtrr/cache_control.h"
#include "mtrr/memory_attributes.h"
#include "mtrr/mtrr_registers.h"
#include "platform/cpu.h"
#include "platform/driver_state.h"
#include "platform/efi/memory.h"
#include "platform/msr.h"
#include "platform/setup_layout.h"

namespace {

constexpr uint32_t kPageSize = mtrr::kPageSize;
constexpr uint32_t kPagesPerMsr = mtrr::kFixedBytesPerRow;
constexpr uint32_t kBitsPerByte = mtrr::kBitsPerByte;
// The row's MsrOffset counts from the first MTRR MSR.
constexpr uint32_t kMtrrMsrBase = mtrr::kVariableMtrrFirstBase;
// Row 0's MSR, 0x268, as an offset from 0x200.
constexpr uint8_t kFirstRowMsrOffset = static_cast<uint8_t>(msr::kMtrrFix4kC0000 - kMtrrMsrBase);

// Bits 3-4 of a fixed-range byte: RdMem (bit 4) and WrMem (bit 3).
constexpr uint64_t kRoutingBits = mtrr::kFixedByteRoutingMask;
constexpr uint64_t kReadsToMemory = 0x10;
static_assert((kReadsToMemory & kRoutingBits) == kReadsToMemory, "RdMem is one of the routing bits");

constexpr LEGACY_REGION_ROW Row(uint32_t i) {
  return {.MsrOffset = static_cast<uint8_t>(kFirstRowMsrOffset + i / kPagesPerMsr),
          .Shift = static_cast<uint8_t>(kBitsPerByte * (i % kPagesPerMsr)),
          .Base = kLegacyRegionStart + i * kPageSize,
          .Size = kPageSize};
}

uint64_t RoutingBitsOf(uint8_t mode) {
  if (mode == kLegacyAccessWriteProtectedShadow) return kReadsToMemory;
  if (mode == kLegacyAccessReadWrite) return kRoutingBits;
  return 0;
}

// The ranges ProtectLegacyRegion shadows, in order.
struct LegacyRange {
  uint32_t start;
  uint32_t length;
};
constexpr LegacyRange kProtectedRanges[] = {{0xE0000, 0x8000}, {0xE8000, 0x8000}, {0xF0000, 0x10000}};
constexpr uint8_t kLegacyRegionProtectOn = 2;

// Rows first..last, each run of rows in one MSR read and written once.
void WriteRoutingBits(uint32_t first, uint32_t last, uint64_t bits) {
  uint32_t row = first;
  while (row <= last) {
    const uint32_t msrNumber = kMtrrMsrBase + mLegacyRegionMap[row].MsrOffset;
    uint64_t value = cpu::ReadMsr(msrNumber);
    for (; row <= last && kMtrrMsrBase + mLegacyRegionMap[row].MsrOffset == msrNumber; ++row) {
      value =
          (value & ~(kRoutingBits << mLegacyRegionMap[row].Shift)) | (bits << mLegacyRegionMap[row].Shift);
    }
    cpu::WriteMsr(msrNumber, value);
  }
}

}  // namespace

constinit const LEGACY_REGION_ROW mLegacyRegionMap[kLegacyRegionRows] = {
    Row(0),  Row(1),  Row(2),  Row(3),  Row(4),  Row(5),  Row(6),  Row(7),  Row(8),  Row(9),  Row(10),
    Row(11), Row(12), Row(13), Row(14), Row(15), Row(16), Row(17), Row(18), Row(19), Row(20), Row(21),
    Row(22), Row(23), Row(24), Row(25), Row(26), Row(27), Row(28), Row(29), Row(30), Row(31), Row(32),
    Row(33), Row(34), Row(35), Row(36), Row(37), Row(38), Row(39), Row(40), Row(41), Row(42), Row(43),
    Row(44), Row(45), Row(46), Row(47), Row(48), Row(49), Row(50), Row(51), Row(52), Row(53), Row(54),
    Row(55), Row(56), Row(57), Row(58), Row(59), Row(60), Row(61), Row(62), Row(63)};
static_assert(Row(32).MsrOffset + kMtrrMsrBase == msr::kMtrrFix4kE0000 && Row(32).Shift == 0 &&
                  Row(63).MsrOffset + kMtrrMsrBase == msr::kMtrrFix4kF8000 && Row(63).Shift == 56 &&
                  Row(63).Base + Row(63).Size == kLegacyRegionEnd,
              "the map covers 0xC0000-0xFFFFF through MSRs 0x268-0x26F");

// The writes run with interrupts off as well as caches off: a notification
// that ran in the window (one that commits MTRRs, say) would turn caches
// back on half-way through. The interrupt state is put back afterwards.
EFI_STATUS SetLegacyRegionAccess(uint32_t Start, uint32_t Length, uint8_t Mode) {
  if (Start < kLegacyRegionStart || Start >= kLegacyRegionEnd) return EFI_INVALID_PARAMETER;
  uint32_t first = 0;
  while (first + 1 < kLegacyRegionRows && mLegacyRegionMap[first + 1].Base <= Start) ++first;
  // 64-bit sums: a Length near 4 GB must not wrap into a short range.
  const uint64_t needed = uint64_t{Length} + (Start - mLegacyRegionMap[first].Base);
  uint64_t covered = 0;
  uint32_t last = first;
  for (;; ++last) {
    if (last == kLegacyRegionRows) return EFI_INVALID_PARAMETER;
    covered += mLegacyRegionMap[last].Size;
    if (covered >= needed) break;
  }
  const uint64_t bits = RoutingBitsOf(Mode);
  const uint32_t interrupts = cpu::GetInterruptState();
  cpu::DisableInterrupts();
  DisableCache();
  mtrr::MtrrDefType(mtrr::kDefTypeAllOff).Write();
  const msr::Syscfg kept = msr::Syscfg::Read();
  msr::Syscfg(kept).set_mtrr_fix_dram_en(true).set_mtrr_fix_dram_mod_en(true).Write();
  WriteRoutingBits(first, last, bits);
  kept.Write();
  mtrr::MtrrDefType(mtrr::kDefTypeEnabledUncached).Write();
  EnableCache();
  if (interrupts != 0) cpu::EnableInterrupts();
  return EFI_SUCCESS;
}

// Both results are ignored: a refused type request leaves the
// routing bits set, which is the protection itself; the type only adds caching.
void ProtectLegacyRegion() {
  if (!mSetupValid || mSetupData[setup::kLegacyRegionProtect] != kLegacyRegionProtectOn) return;
  for (const LegacyRange& range : kProtectedRanges) {
    SetLegacyRegionAccess(range.start, range.length, kLegacyAccessWriteProtectedShadow);
    SetMemoryAttributes(nullptr, range.start, range.length, EFI_MEMORY_WP);
  }
}
