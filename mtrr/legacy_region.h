// Legacy region protection: the memory-routing bits (3-4) of the 4 KB
// fixed-range MTRR bytes over 0xC0000-0xFFFFF, and the start-up step that
// makes 0xE0000-0xFFFFF a write-protected shadow of system memory.
#pragma once

#include "platform/base/types.h"
#include "platform/efi/status.h"

// One 4 KB page of 0xC0000-0xFFFFF: the fixed-range MTRR that governs it
// (MSR number minus 0x200), the bit position of its byte, its first address
// and its size.
struct LEGACY_REGION_ROW {
  uint8_t MsrOffset;
  uint8_t Shift;
  uint32_t Base;
  uint32_t Size;
};

inline constexpr uint32_t kLegacyRegionRows = 64;
inline constexpr uint32_t kLegacyRegionStart = 0xC0000;
inline constexpr uint32_t kLegacyRegionEnd = 0x100000;  // exclusive

// The access modes, as the routing bits each puts into the bytes.
inline constexpr uint8_t kLegacyAccessWriteProtectedShadow = 0;  // reads from memory, writes dropped
inline constexpr uint8_t kLegacyAccessReadWrite = 2;             // reads and writes to memory
// Any other mode: neither reads nor writes reach memory.

extern const LEGACY_REGION_ROW mLegacyRegionMap[kLegacyRegionRows];

// Sets bits 3-4 of the bytes of every page that [Start, Start + Length)
// touches (a zero Length: the page that holds Start) on the calling
// processor. EFI_INVALID_PARAMETER, with no MSR touched, for a Start
// outside 0xC0000-0xFFFFF or a range that runs past 0xFFFFF.
EFI_STATUS SetLegacyRegionAccess(uint32_t Start, uint32_t Length, uint8_t Mode);

// When the Setup option asks for it (Setup read, byte LegacyRegionProtect
// 2): 0xE0000-0xFFFFF as a write-protected shadow with the WP type.
void ProtectLegacyRegion();
