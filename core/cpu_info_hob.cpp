// The CPU_INFO_HOB walk.
#include "core/cpu_info_hob.h"

#include "platform/hob_walk.h"

EFI_HOB_GUID_TYPE* FindCpuInfoHob(void* hobList) {
  HobWalk walk(hobList);
  for (walk.Advance(); walk.current() != nullptr; walk.Advance()) {
    if (IsGuidHob(walk.current(), CPU_INFO_HOB_GUID)) {
      // The result points into the HOB list itself, not at a copy, so a write through it changes
      // the list.
      return reinterpret_cast<EFI_HOB_GUID_TYPE*>(const_cast<EFI_HOB_GENERIC_HEADER*>(walk.current()));
    }
  }
  return nullptr;
}
