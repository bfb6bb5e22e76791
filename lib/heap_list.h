// The heap list library: copies every active heap block that an earlier boot
// phase left in GUID HOBs into pool, links the copies in HOB order and
// publishes the list through HEAP_LIST_PROTOCOL, or adopts another module's.
#pragma once

#include "platform/efi/protocols/heap_list.h"
#include "platform/efi/status.h"
#include "platform/efi/system_table.h"

// Fatal-stop codes of the library.
inline constexpr uint32_t kHeapListStopRuntimePool = 0x00070186;
inline constexpr uint32_t kHeapListStopBootServicesPool = 0x00070189;
inline constexpr uint32_t kHeapListStopInstall = 0x00070277;

// This module's protocol instance, and the list head in use: this module's
// own, or the one inside the interface another module installed.
extern HEAP_LIST_PROTOCOL mHeapListProtocol;
extern LIST_ENTRY* mHeapListHead;

// The boot services and the HOB list are reached through mLibraryTables, so
// the first library constructor must have recorded them.
//
// Adopts an installed HEAP_LIST_PROTOCOL, or builds the list and installs
// this module's instance on a new handle (the installation's status).
EFI_STATUS HeapListConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
// Appends a copy of every active "HEAP" block of the heap-block HOBs.
void BuildHeapList();
// Allocates the node for `block`, copies its header and appends the node at
// the tail of the list; EFI_UNSUPPORTED when no pool could be had. The data
// is left to the caller.
EFI_STATUS CopyHeapBlock(const HEAP_BLOCK_HEADER* block, HEAP_LIST_NODE** node);
