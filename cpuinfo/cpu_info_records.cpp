// The records' allocations, on the boot processor before the collection.
//
// The array is cleared when it is allocated, and so is every block: a
// field the collection does not write (the reserved ones, the frequency
// and voltage without hardware P-states, the cache entries' spare bytes)
// reads 0 instead of whatever the pool held before, and so does every
// field of a record whose processor never ran the collection.
//
// A failed allocation never stops the initialisation sequence (an error
// would unload an image whose 8259 protocol stays installed): without an
// array there are no records and GetCpuInfo refuses every index, the
// processors still get the rest of the collection (IDT, x87/SSE state,
// Setup options, HOB entries); a record whose block could not be had keeps
// a null BrandString or CacheInfo, and that part of it is not filled.
#include "cpuinfo/cpu_info_records.h"

#include "cpuinfo/brand_string.h"
#include "cpuinfo/cache_descriptors.h"
#include "cpuinfo/cpu_info.h"
#include "platform/base/memory.h"
#include "platform/driver_state.h"
#include "platform/efi/memory.h"
#include "platform/firmware_tables.h"

namespace {

// How many records mCpuInfoRecords has room for.
constinit uint8_t mCpuInfoRecordCapacity = 0;

void* AllocateCleared(UINTN bytes) {
  VOID* block = nullptr;
  if (mDriverTables.BootServices->AllocatePool(EfiBootServicesData, bytes, &block) != EFI_SUCCESS)
    return nullptr;
  if (block != nullptr) base::ZeroBytes(block, bytes);
  return block;
}

}  // namespace

void AllocateCpuInfoRecords(uint8_t count) {
  mCpuInfoRecords = static_cast<CPU_INFO_RECORD*>(AllocateCleared(UINTN{count} * sizeof(CPU_INFO_RECORD)));
  mCpuInfoRecordCapacity = mCpuInfoRecords != nullptr ? count : 0;
  mCpuInfoRecordCount = 0;
}

// An array too small is replaced, never freed: it is boot-services pool
// and nothing points into it yet.
void PrepareCpuInfoRecords(uint8_t processorCount) {
  base::ZeroBytes(mCpuInfoFilled, sizeof mCpuInfoFilled);
  if (mCpuInfoRecords == nullptr || mCpuInfoRecordCapacity < processorCount)
    AllocateCpuInfoRecords(processorCount);
  if (mCpuInfoRecords == nullptr) return;
  mCpuInfoRecordCount = processorCount;
  for (uint8_t i = 0; i < processorCount; ++i) {
    CPU_INFO_RECORD* record = &mCpuInfoRecords[i];
    record->CacheInfo = static_cast<CPU_CACHE_INFO*>(AllocateCleared(cache::kBlockBytes));
    record->BrandString = static_cast<CHAR8*>(AllocateCleared(brand::kBlockBytes));
  }
}
