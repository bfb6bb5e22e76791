// CopyToAcpiNvs and CopyToPool.
#include "platform/acpi_nvs.h"

#include "platform/base/memory.h"
#include "platform/efi/memory.h"
#include "platform/efi/status.h"
#include "platform/firmware_tables.h"

namespace {
constexpr uint64_t kCopyAlignment = 16;
}  // namespace

uint64_t CopyToAcpiNvs(const void* source, uint32_t size) {
  return CopyToPool(EfiACPIMemoryNVS, source, size);
}

uint64_t CopyToPool(EFI_MEMORY_TYPE type, const void* source, uint32_t size) {
  VOID* pool = nullptr;
  // The sequence does not test this allocation; a failure gives 0, which the
  // callers store as they would any address.
  if (EFI_ERROR(mDriverTables.BootServices->AllocatePool(type, size + kCopyAlignment, &pool))) return 0;
  const uint64_t aligned = (reinterpret_cast<uint64_t>(pool) + kCopyAlignment - 1) & ~(kCopyAlignment - 1);
  base::CopyBytes(reinterpret_cast<void*>(aligned), source, size);
  return aligned;
}
