// The arena: one fixed mapping, a top-down page allocator and an upward pool
// with redzones. Metadata lives on the host side, never in simulated memory.
#include "sim/memory/arena.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/exec/sanitizer.h"

namespace sim {

namespace {
// Pool blocks are handed out 8 modulo 16 so that code which assumes 16-byte
// alignment is caught.
constexpr uint64_t kPoolAlignment = 16;
constexpr uint64_t kPoolOffset = 8;

uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// Mapped before main, before any library (the emulator's code buffer among
// them) can place something at the arena's fixed address.
__attribute__((constructor(101))) void MapArenaEarly() {
  Arena::Get();
}
}  // namespace

Arena& Arena::Get() {
  static Arena arena;
  return arena;
}

Arena::Arena() {
  void* mapped = mmap(reinterpret_cast<void*>(kBase), kSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  if (mapped != reinterpret_cast<void*>(kBase)) {
    std::fprintf(stderr, "sim: cannot map the arena at 0x%llx; the process's mappings there:\n",
                 static_cast<unsigned long long>(kBase));
    if (FILE* maps = std::fopen("/proc/self/maps", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long long start = 0, end = 0;
        if (std::sscanf(line, "%llx-%llx", &start, &end) == 2 && end > kBase && start < kBase + kSize) {
          std::fputs(line, stderr);
        }
      }
      std::fclose(maps);
    }
    std::abort();
  }
  san::Poison(reinterpret_cast<void*>(kBase), kSize);
}

void Arena::Reset() {
  // Zero what was handed out: the pool from the base up, pages from the top down.
  san::Unpoison(reinterpret_cast<void*>(kBase), poolCursor_ - kBase);
  std::memset(reinterpret_cast<void*>(kBase), 0, poolCursor_ - kBase);
  const uint64_t top = kBase + kSize;
  san::Unpoison(reinterpret_cast<void*>(pageCursor_), top - pageCursor_);
  std::memset(reinterpret_cast<void*>(pageCursor_), 0, top - pageCursor_);
  san::Poison(reinterpret_cast<void*>(kBase), kSize);
  poolCursor_ = kBase;
  pageCursor_ = top;
  poolBlocks_.clear();
  pages_.clear();
}

uint64_t Arena::AllocatePages(uint64_t pages, uint64_t maxAddress) {
  const uint64_t bytes = pages * kPageSize;
  if (pages == 0 || bytes > pageCursor_ - poolCursor_) return 0;
  uint64_t top = pageCursor_;
  if (maxAddress < top - 1) {
    // Pages ending at or below maxAddress: only possible below the cursor.
    top = (maxAddress + 1) & ~(kPageSize - 1);
    if (top < poolCursor_ + bytes || top > pageCursor_) return 0;
    // Pages are handed out strictly downwards; a lower ceiling moves the cursor.
  }
  const uint64_t address = top - bytes;
  if (address < poolCursor_) return 0;
  pageCursor_ = address;
  if (address < pagesLowWater_) pagesLowWater_ = address;
  pages_[address] = pages;
  san::Unpoison(reinterpret_cast<void*>(address), bytes);
  return address;
}

bool Arena::FreePages(uint64_t address, uint64_t pages) {
  auto it = pages_.find(address);
  if (it == pages_.end() || it->second != pages) return false;
  san::Poison(reinterpret_cast<void*>(address), pages * kPageSize);
  pages_.erase(it);
  return true;
}

void* Arena::AllocatePool(uint64_t size) {
  const uint64_t start = AlignUp(poolCursor_ + kRedzone, kPoolAlignment) + kPoolOffset;
  const uint64_t end = AlignUp(start + size + kRedzone, kPoolAlignment);
  if (end > pageCursor_) return nullptr;
  poolCursor_ = end;
  if (end > poolHighWater_) poolHighWater_ = end;
  poolBlocks_[start] = size;
  san::Unpoison(reinterpret_cast<void*>(start), size);
  return reinterpret_cast<void*>(start);
}

bool Arena::FreePool(void* block) {
  auto it = poolBlocks_.find(reinterpret_cast<uint64_t>(block));
  if (it == poolBlocks_.end()) return false;
  // Freed blocks are never reused within a boot and stay poisoned.
  san::Poison(block, it->second);
  poolBlocks_.erase(it);
  return true;
}

uint64_t Arena::pool_bytes_in_use() const {
  uint64_t total = 0;
  for (const auto& [address, size] : poolBlocks_) total += size;
  return total;
}

}  // namespace sim
