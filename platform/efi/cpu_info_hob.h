// The platform's CPU_INFO_HOB: a GUID-extension HOB an earlier boot phase
// leaves for this driver, with the processor count and per-processor entries
// that family-17h processors fill in place. Its name and the data bytes used.
#pragma once

#include "platform/efi/guid.h"
#include "platform/efi/hob.h"

inline constexpr EFI_GUID CPU_INFO_HOB_GUID = {
    0x2E547CB5, 0x40F8, 0x4F3E, {0x8A, 0xF4, 0x19, 0x52, 0xAA, 0xD5, 0x5A, 0x0C}};

// Offsets of the data bytes used, from the start of the HOB's data (after
// the 24-byte GUID-extension header).
namespace cpu_info_hob {
inline constexpr uint32_t kProcessorCount = 0;
inline constexpr uint32_t kPublishedCount = 2;
inline constexpr uint32_t kFirstEntry = 53;
inline constexpr uint32_t kEntryBytes = 31;
}  // namespace cpu_info_hob

inline uint8_t* CpuInfoHobData(EFI_HOB_GUID_TYPE* hob) {
  return reinterpret_cast<uint8_t*>(hob + 1);
}
