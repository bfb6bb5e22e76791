// The heap list library's GUID-HOB search over the library code's cached HOB
// list: it tests the HOB it starts at and stops where the bounded walk stops.
#pragma once

#include "platform/efi/guid.h"
#include "platform/efi/hob.h"

// The first GUID HOB named `guid` at or after `hob`, or null when the list
// ends first (the end-of-list HOB, a HOB of length 0 -- never returned, even
// under `guid` --, the hand-off table's end of the list) or there is no HOB
// list.
EFI_HOB_GUID_TYPE* GetNextGuidHob(const EFI_GUID& guid, const void* hob);
// GetNextGuidHob from the start of the HOB list.
EFI_HOB_GUID_TYPE* GetFirstGuidHob(const EFI_GUID& guid);
