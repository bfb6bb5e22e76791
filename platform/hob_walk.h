// A bounded walk over a PI HOB list. It ends at the end-of-list HOB, at a
// HOB whose length is 0 (which would never advance), and at the end of the
// list that the hand-off information table (always the first HOB) gives, so
// that a malformed list can neither loop forever nor be read past its end;
// and the boot mode that hand-off table records.
#pragma once

#include "platform/efi/guid.h"
#include "platform/efi/hob.h"

class HobWalk {
 public:
  // `hobList` points at the hand-off information table.
  explicit HobWalk(const void* hobList);

  // The HOB the walk stands on; null once the walk has ended.
  const EFI_HOB_GENERIC_HEADER* current() const { return current_; }
  // Moves to the next HOB by the current one's length; ends the walk instead
  // of moving by 0, past the list's end, or beyond the end-of-list HOB.
  void Advance();

 private:
  const EFI_HOB_GENERIC_HEADER* current_;
  uint64_t end_;  // the hand-off table's end of the list
};

// The boot mode of a HOB list: its first HOB is the hand-off information
// table.
EFI_BOOT_MODE BootModeOf(const void* hobList);

// True when `hob` is a GUID-extension HOB named `name`.
bool IsGuidHob(const EFI_HOB_GENERIC_HEADER* hob, const EFI_GUID& name);
