// The HOB list the test application hands the driver: what this firmware's
// own list lacks (a CPU_INFO_HOB, heap blocks) in the layout an earlier boot
// phase would leave.
#include "core/cpu_info_hob.h"
#include "platform/base/memory.h"
#include "platform/efi/boot_services.h"
#include "platform/efi/hob.h"
#include "platform/efi/memory.h"
#include "platform/efi/protocols/heap_list.h"
#include "platform/efi/status.h"
#include "tests/image/efi_app/app.h"

namespace app {

namespace {

// Builds one contiguous HOB list in pool memory: hand-off table, CPU_INFO_HOB, one GUID HOB per
// entry of kHeapBlocks, end marker. The size is computed first from the same helpers that later
// set each HOB's length and the step to the next, so the allocation and the layout agree. A reader
// walks the list by adding HobLength, so each length includes its padding.
constexpr uint32_t kHobAlignment = 8;
// Rounds up to a multiple of 8, which works because the alignment is a power of two: 25 becomes
// 32, 32 stays 32.
constexpr uint32_t Aligned(uint32_t bytes) {
  return (bytes + kHobAlignment - 1) & ~(kHobAlignment - 1);
}

// Room for the entries of the CPU_INFO_HOB's first 16 processors.
constexpr uint32_t kCpuInfoProcessors = 16;
constexpr uint32_t kCpuInfoDataBytes =
    cpu_info_hob::kFirstEntry + kCpuInfoProcessors * cpu_info_hob::kEntryBytes;
constexpr uint32_t kCpuInfoHobBytes = Aligned(sizeof(EFI_HOB_GUID_TYPE) + kCpuInfoDataBytes);

constexpr uint32_t HeapHobBytes(const HeapBlockPlan& plan) {
  return Aligned(sizeof(EFI_HOB_GUID_TYPE) + sizeof(HEAP_BLOCK_HEADER) + plan.dataSize);
}

// Must count exactly what BuildHobList lays down; a HOB added there without its bytes here would
// run past the allocation.
constexpr uint32_t ListBytes() {
  uint32_t bytes = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + kCpuInfoHobBytes + sizeof(EFI_HOB_GENERIC_HEADER);
  for (const HeapBlockPlan& plan : kHeapBlocks) bytes += HeapHobBytes(plan);
  return bytes;
}

uint8_t* AddHeapBlock(uint8_t* at, const HeapBlockPlan& plan) {
  auto* hob = reinterpret_cast<EFI_HOB_GUID_TYPE*>(at);
  // HobLength has 16 bits, so a plan's padded size must stay below 0x10000 or the cast would cut
  // it.
  hob->Header = {.HobType = EFI_HOB_TYPE_GUID_EXTENSION,
                 .HobLength = static_cast<UINT16>(HeapHobBytes(plan)),
                 .Reserved = 0};
  hob->Name = HEAP_BLOCK_HOB_GUID;
  auto* block = reinterpret_cast<HEAP_BLOCK_HEADER*>(hob + 1);
  block->Signature = HEAP_BLOCK_SIGNATURE;
  block->DataSize = plan.dataSize;
  block->PoolKind = plan.poolKind;
  block->Active = plan.active;
  uint8_t* data = reinterpret_cast<uint8_t*>(block + 1);
  for (uint32_t i = 0; i < plan.dataSize; ++i) data[i] = plan.fill;
  // The next HOB starts after the padding, not right after the data.
  return at + HeapHobBytes(plan);
}

}  // namespace

void* BuildHobList(EFI_BOOT_SERVICES* bs) {
  VOID* list = nullptr;
  if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, ListBytes(), &list))) return nullptr;
  // Pool memory arrives with arbitrary contents; zeroing clears the padding and the CPU_INFO_HOB
  // data, of which only the two counts are set below.
  base::ZeroBytes(list, ListBytes());
  auto* handoff = static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(list);
  handoff->Header = {.HobType = EFI_HOB_TYPE_HANDOFF, .HobLength = sizeof *handoff, .Reserved = 0};
  handoff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  handoff->BootMode = BOOT_WITH_FULL_CONFIGURATION;
  auto* cpuInfo = reinterpret_cast<EFI_HOB_GUID_TYPE*>(handoff + 1);
  cpuInfo->Header = {.HobType = EFI_HOB_TYPE_GUID_EXTENSION,
                     .HobLength = static_cast<UINT16>(kCpuInfoHobBytes),
                     .Reserved = 0};
  cpuInfo->Name = CPU_INFO_HOB_GUID;
  CpuInfoHobData(cpuInfo)[cpu_info_hob::kProcessorCount] = kProcessorCount;
  CpuInfoHobData(cpuInfo)[cpu_info_hob::kPublishedCount] = kProcessorCount;
  uint8_t* at = reinterpret_cast<uint8_t*>(cpuInfo) + kCpuInfoHobBytes;
  for (const HeapBlockPlan& plan : kHeapBlocks) at = AddHeapBlock(at, plan);
  auto* end = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(at);
  *end = {.HobType = EFI_HOB_TYPE_END_OF_HOB_LIST, .HobLength = sizeof *end, .Reserved = 0};
  // Known only now, since the end marker's place depends on the heap blocks before it.
  handoff->EfiEndOfHobList = reinterpret_cast<uint64_t>(end);
  return list;
}

}  // namespace app
