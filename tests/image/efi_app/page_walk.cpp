// What an application processor started by the driver's trampoline needs of
// the boot processor's page tables: it runs with EFER.NXE clear, so a
// paging entry with bit 63 (execute-disable) set on the walk of any address
// it touches is a reserved-bit fault before it has an IDT. The application
// walks those addresses in the firmware's tables and says what it found.
#include "platform/cpu.h"
#include "platform/msr.h"
#include "tests/image/efi_app/app.h"
#include "tests/image/efi_app/processors.h"

namespace app {

namespace {

constexpr uint64_t kPresent = uint64_t{1} << 0;
constexpr uint64_t kLargePage = uint64_t{1} << 7;
constexpr uint64_t kExecuteDisable = uint64_t{1} << 63;
constexpr uint64_t kTableAddressMask = 0x000FFFFFFFFFF000;
constexpr uint64_t kCr4La57 = uint64_t{1} << 12;
constexpr unsigned kLevels = 4;
constexpr unsigned kTopShift = 39;
constexpr unsigned kShiftPerLevel = 9;
constexpr uint64_t kIndexMask = 0x1FF;
constexpr uint64_t kPageBytes = 0x1000;

enum class Walk { kClean, kExecuteDisable, kNotMapped };

Walk WalkOf(uint64_t cr3, uint64_t address) {
  uint64_t table = cr3 & kTableAddressMask;
  for (unsigned level = 0; level < kLevels; ++level) {
    const unsigned shift = kTopShift - level * kShiftPerLevel;
    const uint64_t entry = cpu::ReadPhysical64(table + ((address >> shift) & kIndexMask) * sizeof(uint64_t));
    if ((entry & kPresent) == 0) return Walk::kNotMapped;
    if ((entry & kExecuteDisable) != 0) return Walk::kExecuteDisable;
    // 1 GB and 2 MB pages end the walk at the second and third level.
    if (level > 0 && (entry & kLargePage) != 0) break;
    table = entry & kTableAddressMask;
  }
  return Walk::kClean;
}

}  // namespace

void PrintApPageWalks(EFI_SYSTEM_TABLE* st, const MemoryRange* ranges, unsigned count) {
  PrintLine(st, u"EFER.NXE ");
  PrintNumber(st, msr::Efer::Read().nxe() ? 1 : 0);
  Print(st, u" on the boot processor; ");
  if ((cpu::ReadCr4() & kCr4La57) != 0) {
    Print(st, u"five-level paging, walks not made\r\n");
    return;
  }
  const uint64_t cr3 = cpu::ReadCr3();
  unsigned pages = 0;
  unsigned executeDisable = 0;
  unsigned unmapped = 0;
  uint64_t first = 0;
  for (unsigned r = 0; r < count; ++r) {
    const uint64_t end = ranges[r].start + (ranges[r].bytes == 0 ? 1 : ranges[r].bytes);
    for (uint64_t page = ranges[r].start & ~(kPageBytes - 1); page < end; page += kPageBytes) {
      ++pages;
      const Walk walk = WalkOf(cr3, page);
      if (walk == Walk::kClean) continue;
      if (executeDisable + unmapped == 0) first = page;
      ++(walk == Walk::kExecuteDisable ? executeDisable : unmapped);
    }
  }
  Print(st, u"page walks of the ");
  PrintNumber(st, pages);
  Print(st, u" pages the APs touch: ");
  PrintNumber(st, executeDisable);
  Print(st, u" with execute-disable, ");
  PrintNumber(st, unmapped);
  Print(st, u" not mapped");
  if (executeDisable + unmapped != 0) {
    Print(st, u", the first at ");
    PrintNumber(st, first, NumberBase::kHex);
  }
  Print(st, u"\r\n");
}

}  // namespace app
