// Pool and page allocation by memory type over the simulation's arena, with
// a record of every allocation (for the report) and the board's injected
// allocation failures.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/efi/boot_services.h"
#include "platform/efi/memory.h"
#include "platform/efi/status.h"
#include "sim/firmware/firmware.h"

namespace sim::fw {

enum class AllocationKind { kPool, kPages };

// One allocation request that passed the parameter checks, in the order of
// the boot. Failed ones (exhausted arena, injected fault) are kept too.
struct AllocationRecord {
  uint64_t index = 0;  // 1-based, as the fault injection counts
  AllocationKind kind = AllocationKind::kPool;
  EFI_MEMORY_TYPE type = EfiReservedMemoryType;
  uint64_t size = 0;     // bytes asked (pages: pages * page size)
  uint64_t address = 0;  // 0 when it failed
  EFI_STATUS status = EFI_SUCCESS;
  bool injected = false;  // failed on the board's request
  bool freed = false;
  int processor = -1;  // the caller's processor index
  // Pages only: how the address was chosen, and the address that came with
  // the request: the highest byte allowed (AllocateMaxAddress) or the exact
  // start asked for (AllocateAddress); 0 for AllocateAnyPages.
  EFI_ALLOCATE_TYPE how = AllocateAnyPages;
  uint64_t requested = 0;
};

// Per memory type: what was handed out and what was never given back.
struct AllocationTotals {
  uint64_t count = 0;
  uint64_t bytes = 0;
  uint64_t liveCount = 0;
  uint64_t liveBytes = 0;
};

class MemoryServices : public Component {
 public:
  explicit MemoryServices(Firmware& firmware);
  void Install(EFI_BOOT_SERVICES& boot, EFI_RUNTIME_SERVICES& runtime) override;

  const std::vector<AllocationRecord>& records() const { return records_; }
  // Successful allocations only, by memory type.
  std::map<EFI_MEMORY_TYPE, AllocationTotals> TotalsByType() const;
  // The memory type of the live pool block or page range at `address`.
  bool TypeOf(uint64_t address, EFI_MEMORY_TYPE* type) const;
  // Keeps the `size` bytes at the pool block `address` as they are when the
  // block is freed (freed pool is poisoned afterwards); CapturedAtFree gives
  // them back, or null while the block was not freed.
  void CaptureOnFree(uint64_t address, uint64_t size);
  const std::vector<uint8_t>* CapturedAtFree(uint64_t address) const;

  // --- the services' bodies ---
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer);
  EFI_STATUS FreePool(VOID* buffer);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type, UINTN pages,
                           EFI_PHYSICAL_ADDRESS* memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);

 private:
  // Starts the record of a checked request; true when the board makes it fail.
  bool Begin(AllocationKind kind, EFI_MEMORY_TYPE type, uint64_t size);
  bool BeginPages(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type, uint64_t size, uint64_t requested);
  EFI_STATUS Finish(uint64_t address, EFI_STATUS status);
  void MarkFreed(uint64_t address);
  // Fresh memory as the board says: the board's pattern in every byte, or
  // what the arena holds (zeros on a fresh arena).
  void FillFresh(void* memory, uint64_t bytes) const;

  Firmware& firmware_;
  std::vector<AllocationRecord> records_;
  std::map<uint64_t, size_t> live_;                          // address -> index into records_
  std::map<uint64_t, uint64_t> captureSizes_;                // watched pool blocks
  std::map<uint64_t, std::vector<uint8_t>> capturedAtFree_;  // their bytes when freed
};

}  // namespace sim::fw
