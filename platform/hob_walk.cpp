// The bounded HOB walk.
#include "platform/hob_walk.h"

#include "platform/base/memory.h"

// Steps through a HOB list by address, with current_ as the position and end_, read once from the
// first HOB, as the limit; a null list starts out ended.
HobWalk::HobWalk(const void* hobList)
    : current_(static_cast<const EFI_HOB_GENERIC_HEADER*>(hobList)),
      end_(hobList == nullptr ? 0
                              : static_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(hobList)->EfiEndOfHobList) {}

void HobWalk::Advance() {
  if (current_ == nullptr) return;
  if (current_->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || current_->HobLength == 0) {
    current_ = nullptr;
    return;
  }
  const uint64_t next = reinterpret_cast<uint64_t>(current_) + current_->HobLength;
  // A HOB at 0x1000 of length 0x38 with end_ at 0x1038 gives next == end_, which ends the walk.
  current_ = next >= end_ ? nullptr : reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(next);
}

bool IsGuidHob(const EFI_HOB_GENERIC_HEADER* hob, const EFI_GUID& name) {
  // The type is tested first because only a GUID-extension HOB has a Name to read.
  return hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
         base::CompareBytes(&reinterpret_cast<const EFI_HOB_GUID_TYPE*>(hob)->Name, &name,
                            sizeof(EFI_GUID)) == 0;
}

EFI_BOOT_MODE BootModeOf(const void* hobList) {
  return static_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(hobList)->BootMode;
}
