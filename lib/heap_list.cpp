// The heap list library: the constructor, the walk over the heap-block HOBs
// and the copy of one block into a list node.
#include "lib/heap_list.h"

#include "lib/diagnostics.h"
#include "lib/heap_list_hobs.h"
#include "lib/library_tables.h"
#include "platform/base/memory.h"

// The links stay null until the constructor finds no installed protocol; an adopting module never
// uses this instance.
constinit HEAP_LIST_PROTOCOL mHeapListProtocol = {.Revision = HEAP_LIST_PROTOCOL_REVISION,
                                                  .HeapList = {.ForwardLink = nullptr, .BackLink = nullptr}};
constinit LIST_ENTRY* mHeapListHead = nullptr;

namespace {

const HEAP_BLOCK_HEADER* BlockOf(const EFI_HOB_GUID_TYPE* hob) {
  return reinterpret_cast<const HEAP_BLOCK_HEADER*>(hob + 1);
}

const void* NextHob(const EFI_HOB_GUID_TYPE* hob) {
  // HobLength counts from the HOB's header, and the lookups never return a HOB of length 0, so
  // each step moves forward.
  return reinterpret_cast<const uint8_t*>(hob) + hob->Header.HobLength;
}

}  // namespace

EFI_STATUS HeapListConstructor(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_BOOT_SERVICES* bootServices = SystemTable->BootServices;
  VOID* interface = nullptr;
  if (!EFI_ERROR(bootServices->LocateProtocol(&HEAP_LIST_PROTOCOL_GUID, nullptr, &interface))) {
    mHeapListHead = &static_cast<HEAP_LIST_PROTOCOL*>(interface)->HeapList;
    return EFI_SUCCESS;
  }

  // An empty list is a head linked to itself. This must precede BuildHeapList, because
  // CopyHeapBlock follows the head's BackLink to append.
  mHeapListProtocol.HeapList.ForwardLink = &mHeapListProtocol.HeapList;
  mHeapListProtocol.HeapList.BackLink = &mHeapListProtocol.HeapList;
  mHeapListHead = &mHeapListProtocol.HeapList;
  BuildHeapList();

  // A null handle asks the firmware for a new one. Installing after the build means that whoever
  // locates the protocol finds the list filled.
  EFI_HANDLE handle = nullptr;
  const EFI_STATUS status = bootServices->InstallProtocolInterface(&handle, &HEAP_LIST_PROTOCOL_GUID,
                                                                   EFI_NATIVE_INTERFACE, &mHeapListProtocol);
  if (EFI_ERROR(status)) FatalStopTrue(kHeapListStopInstall);
  return status;
}

void BuildHeapList() {
  for (const EFI_HOB_GUID_TYPE* hob = GetFirstGuidHob(HEAP_BLOCK_HOB_GUID); hob != nullptr;
       hob = GetNextGuidHob(HEAP_BLOCK_HOB_GUID, NextHob(hob))) {
    const HEAP_BLOCK_HEADER* block = BlockOf(hob);
    if (block->Signature != HEAP_BLOCK_SIGNATURE || block->Active != HEAP_BLOCK_ACTIVE) continue;
    HEAP_LIST_NODE* node = nullptr;
    // The node's data starts right behind the node, as the block's does behind its header. A block
    // that gets no node is skipped and the walk goes on.
    if (CopyHeapBlock(block, &node) == EFI_SUCCESS) base::CopyBytes(node + 1, block + 1, block->DataSize);
  }
}

EFI_STATUS CopyHeapBlock(const HEAP_BLOCK_HEADER* block, HEAP_LIST_NODE** node) {
  const UINTN size = static_cast<UINTN>(block->DataSize) + sizeof(HEAP_LIST_NODE);
  // Any other pool kind falls to boot services data, which does not outlast the boot services.
  const bool runtime = block->PoolKind == HEAP_BLOCK_POOL_KIND_RUNTIME;
  VOID* buffer = nullptr;
  if (EFI_ERROR(mLibraryTables.BootServices->AllocatePool(
          runtime ? EfiRuntimeServicesData : EfiBootServicesData, size, &buffer))) {
    FatalStopTrue(runtime ? kHeapListStopRuntimePool : kHeapListStopBootServicesPool);
    // Reached only if the fatal stop returned; the null check below then covers both a failed call
    // and a null buffer.
    buffer = nullptr;
  }
  if (buffer == nullptr) return EFI_UNSUPPORTED;

  auto* listed = static_cast<HEAP_LIST_NODE*>(buffer);
  *node = listed;
  base::CopyBytes(&listed->Header, block, sizeof(HEAP_BLOCK_HEADER));
  LIST_ENTRY* head = mHeapListHead;
  LIST_ENTRY* last = head->BackLink;
  // In an empty list last is the head itself, so the four writes leave both of the head's links on
  // the new node.
  listed->Link.ForwardLink = head;
  listed->Link.BackLink = last;
  last->ForwardLink = &listed->Link;
  head->BackLink = &listed->Link;
  return EFI_SUCCESS;
}
