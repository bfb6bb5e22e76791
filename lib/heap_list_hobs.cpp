// The heap list library's HOB lookups over the shared bounded walk. The walk
// begins at the hand-off table, which bounds the list, and is taken to the
// start HOB before any HOB is tested.
#include "lib/heap_list_hobs.h"

#include "lib/library_tables.h"
#include "platform/firmware_services.h"
#include "platform/hob_walk.h"

namespace {
void* LibraryHobList() {
  return GetHobListCached(mLibraryTables.SystemTable);
}
}  // namespace

EFI_HOB_GUID_TYPE* GetNextGuidHob(const EFI_GUID& guid, const void* hob) {
  const auto start = reinterpret_cast<uint64_t>(hob);
  HobWalk walk(LibraryHobList());
  for (; walk.current() != nullptr; walk.Advance()) {
    const EFI_HOB_GENERIC_HEADER* current = walk.current();
    if (reinterpret_cast<uint64_t>(current) < start) continue;
    // A HOB of length 0 ends the list here: the caller moves on by the
    // length of the HOB it was given and would be handed this one forever.
    if (current->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || current->HobLength == 0) return nullptr;
    if (IsGuidHob(current, guid)) {
      return reinterpret_cast<EFI_HOB_GUID_TYPE*>(const_cast<EFI_HOB_GENERIC_HEADER*>(current));
    }
  }
  return nullptr;
}

EFI_HOB_GUID_TYPE* GetFirstGuidHob(const EFI_GUID& guid) {
  void* hobList = LibraryHobList();
  if (hobList == nullptr) return nullptr;
  return GetNextGuidHob(guid, hobList);
}
