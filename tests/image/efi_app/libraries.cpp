// The constructor chain's libraries in real firmware. The chain itself
// cannot run here: under this emulator MSR 0xC0010058 reads 0, so the S3
// library's constructor stops in its fatal stop on the first step that
// checks it (the driver's own load shows that stop on port 0x80). The
// application runs the heap list library's constructor over its own heap
// blocks, and the S3 library's ready-to-boot close of a table, having the
// library adopt the private data as it would from PCD token 666.
#include "tests/image/efi_app/libraries.h"
#include "lib/heap_list.h"
#include "lib/s3_boot_script.h"
#include "platform/base/memory.h"
#include "platform/efi/boot_services.h"
#include "platform/efi/memory.h"
#include "platform/efi/status.h"
#include "tests/image/efi_app/app.h"

namespace app {

namespace {

constexpr UINTN kCommBufferBytes = 40;
constexpr UINT64 kCommFunctionOffset = 24;
constexpr UINT64 kCommPrivateDataOffset = 32;
constexpr UINT64 kTableBytes = 0x1010;
constexpr UINT64 kBoundaryOffset = 0x1000;
constexpr UINT64 kEndOffset = 0x200;

template <typename T>
void Store(uint64_t address, T value) {
  base::CopyBytes(reinterpret_cast<void*>(address), &value, sizeof value);
}

template <typename T>
T Load(uint64_t address) {
  T value;
  base::CopyBytes(&value, reinterpret_cast<const void*>(address), sizeof value);
  return value;
}

bool NodeMatches(const HEAP_LIST_NODE* node, const HeapBlockPlan& plan) {
  if (node->Header.DataSize != plan.dataSize || node->Header.PoolKind != plan.poolKind) return false;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(node + 1);
  for (uint32_t i = 0; i < plan.dataSize; ++i) {
    if (data[i] != plan.fill) return false;
  }
  return true;
}

}  // namespace

bool HeapListBuilt(EFI_HANDLE image, EFI_SYSTEM_TABLE* copy) {
  if (EFI_ERROR(HeapListConstructor(image, copy))) return false;
  VOID* found = nullptr;
  if (EFI_ERROR(copy->BootServices->LocateProtocol(&HEAP_LIST_PROTOCOL_GUID, nullptr, &found)) ||
      found != &mHeapListProtocol) {
    return false;
  }
  // The active blocks, in HOB order.
  unsigned listed = 0;
  const LIST_ENTRY* link = mHeapListHead->ForwardLink;
  for (const HeapBlockPlan& plan : kHeapBlocks) {
    if (plan.active != HEAP_BLOCK_ACTIVE) continue;
    if (link == mHeapListHead || !NodeMatches(reinterpret_cast<const HEAP_LIST_NODE*>(link), plan))
      return false;
    ++listed;
    link = link->ForwardLink;
  }
  return link == mHeapListHead && listed == kListedHeapBlocks;
}

bool S3TableHandedOver(EFI_BOOT_SERVICES* bs) {
  VOID* privateData = nullptr;
  VOID* commBuffer = nullptr;
  VOID* table = nullptr;
  if (EFI_ERROR(bs->AllocatePool(EfiRuntimeServicesData, sizeof(ORV_S3_LIB_PRIVATE_DATA), &privateData)) ||
      EFI_ERROR(bs->AllocatePool(EfiRuntimeServicesData, kCommBufferBytes, &commBuffer)) ||
      EFI_ERROR(bs->AllocatePool(EfiBootServicesData, kTableBytes, &table))) {
    return false;
  }
  base::ZeroBytes(privateData, sizeof(ORV_S3_LIB_PRIVATE_DATA));
  base::ZeroBytes(table, kTableBytes);
  const uint64_t t = reinterpret_cast<uint64_t>(table);
  Store<UINT32>(t + kOrvS3TableSignatureOffset, kOrvS3TableSignature);
  Store<UINT64>(t + kOrvS3TableBoundaryOffsetField, kBoundaryOffset);
  Store<UINT32>(t + kBoundaryOffset, kOrvS3TableBoundaryMarker);
  Store<UINT64>(t + kOrvS3TableEndOffsetField, kEndOffset);
  auto* data = static_cast<ORV_S3_LIB_PRIVATE_DATA*>(privateData);
  data->Table = t;
  gPlatform.privateData = reinterpret_cast<uint64_t>(privateData);
  gPlatform.commBuffer = reinterpret_cast<uint64_t>(commBuffer);
  mOrvS3LibPrivateData = data;

  OrvS3SaveCloseTableCallBack(nullptr, nullptr);
  // The table is freed after the hand-off, so only the message and the
  // private data are read back.
  const uint64_t b = gPlatform.commBuffer;
  return data->TableHandedOff == 1 && gPlatform.communicateCalls == 1 &&
         gPlatform.lastCommSize == kCommBufferBytes && Load<EFI_GUID>(b) == kOrvS3SmmHandlerGuid &&
         Load<UINT32>(b + kCommFunctionOffset) == kOrvS3SmmFunctionHandOff &&
         Load<UINT64>(b + kCommPrivateDataOffset) == gPlatform.privateData;
}

}  // namespace app
