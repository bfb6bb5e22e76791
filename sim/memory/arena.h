// The simulated physical memory that allocations come from: one mapping at a
// fixed address where host address equals simulated physical address, below
// 4 GB and below AddressSanitizer's shadow. Pool blocks start 8 modulo 16
// (firmware promises only 8-byte alignment) between poisoned redzones, and
// freed blocks stay poisoned, so overflows and use-after-free are caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace sim {

class Arena {
 public:
  // The kernel places a non-PIE program's heap anywhere up to 1 GB past the
  // program's end (seen at 0x4059d000), so the arena starts above that and
  // ends below AddressSanitizer's shadow at 0x7fff8000.
  static constexpr uint64_t kBase = 0x48000000;
  static constexpr uint64_t kSize = 0x37FF0000;
  static constexpr uint64_t kPageSize = 0x1000;
  static constexpr uint64_t kRedzone = 32;

  // The process's one arena, mapped on first use.
  static Arena& Get();

  // Forgets every allocation and zeroes the memory that was handed out.
  void Reset();

  // Pages, from the top down, whose last byte lies at or below maxAddress;
  // 0 when none is left there.
  uint64_t AllocatePages(uint64_t pages, uint64_t maxAddress = ~0ULL);
  bool FreePages(uint64_t address, uint64_t pages);
  // A pool block of `size` bytes at an address that is 8 modulo 16; null
  // when the arena is exhausted.
  void* AllocatePool(uint64_t size);
  // false for an address that is not a live pool block.
  bool FreePool(void* block);

  bool Contains(uint64_t address, uint64_t size = 1) const {
    return address >= kBase && address - kBase < kSize && size <= kSize - (address - kBase);
  }
  uint64_t pool_bytes_in_use() const;
  // How far the pool (from the base up) and the pages (from the top down)
  // have ever reached since the process began, across resets: the memory an
  // emulator engine may have translated code from.
  uint64_t pool_high_water() const { return poolHighWater_; }
  uint64_t pages_low_water() const { return pagesLowWater_; }
  size_t live_pool_blocks() const { return poolBlocks_.size(); }

 private:
  Arena();
  uint64_t poolCursor_ = kBase;          // pool grows up
  uint64_t pageCursor_ = kBase + kSize;  // pages grow down
  uint64_t poolHighWater_ = kBase;
  uint64_t pagesLowWater_ = kBase + kSize;
  std::map<uint64_t, uint64_t> poolBlocks_;  // address -> size
  std::map<uint64_t, uint64_t> pages_;       // address -> pages
};

}  // namespace sim
