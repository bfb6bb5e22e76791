// The platform's CPU_INFO_HOB: a GUID-extension HOB an earlier boot phase
// leaves for this driver, with the processor count and per-processor entries
// that family-17h processors fill in place.
#pragma once

#include "platform/efi/cpu_info_hob.h"
#include "platform/efi/hob.h"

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

// Walks the list from its first HOB, which is never taken (it is the
// hand-off information table): the first GUID-extension HOB after it named
// CPU_INFO_HOB_GUID, or null. A HOB of length 0 and the hand-off table's end
// of the list end the walk like the end-of-list HOB does.
EFI_HOB_GUID_TYPE* FindCpuInfoHob(void* hobList);
