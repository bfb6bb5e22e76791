// Finding the platform's CPU_INFO_HOB in the HOB list; its layout is in
// platform/efi/cpu_info_hob.h.
#pragma once

#include "platform/efi/cpu_info_hob.h"
#include "platform/efi/hob.h"

// Walks the list from its first HOB, which is never taken (it is the
// hand-off information table): the first GUID-extension HOB after it named
// CPU_INFO_HOB_GUID, or null. A HOB of length 0 and the hand-off table's end
// of the list end the walk like the end-of-list HOB does.
EFI_HOB_GUID_TYPE* FindCpuInfoHob(void* hobList);
