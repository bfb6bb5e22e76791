// The low-memory preload pattern and the comparison against it.
#include "sim/machine/low_memory_preload.h"

#include <algorithm>

namespace sim {

namespace {

// A multiplicative hash of the address: a byte pattern with no period a
// copy loop or a zero fill could reproduce by accident.
constexpr uint64_t kPatternMultiplier = 0x9E3779B97F4A7C15ULL;
constexpr unsigned kPatternShift = 56;
constexpr uint8_t kPatternBias = 0xA5;

LowMemoryRange Clipped(const LowMemoryRange& range) {
  const uint64_t end = std::min<uint64_t>(range.end, LowMemory::kSize);
  return {std::min(range.start, end), end};
}

}  // namespace

uint8_t LowMemoryPatternByte(uint64_t address) {
  return static_cast<uint8_t>(((address + 1) * kPatternMultiplier) >> kPatternShift) ^ kPatternBias;
}

void PreloadLowMemory(LowMemory& memory, const std::vector<LowMemoryRange>& ranges) {
  for (const LowMemoryRange& r : ranges) {
    const LowMemoryRange c = Clipped(r);
    for (uint64_t a = c.start; a < c.end; ++a) memory.data()[a] = LowMemoryPatternByte(a);
  }
}

std::vector<LowMemoryRange> ChangedFromPreload(const LowMemory& memory,
                                               const std::vector<LowMemoryRange>& ranges) {
  std::vector<LowMemoryRange> changed;
  std::vector<LowMemoryRange> sorted;
  for (const LowMemoryRange& r : ranges) sorted.push_back(Clipped(r));
  std::sort(sorted.begin(), sorted.end(),
            [](const LowMemoryRange& a, const LowMemoryRange& b) { return a.start < b.start; });
  const uint8_t* bytes = memory.data();
  uint64_t covered = 0;  // overlapping ranges are looked at once
  for (const LowMemoryRange& r : sorted) {
    for (uint64_t a = std::max(r.start, covered); a < r.end; ++a) {
      if (bytes[a] == LowMemoryPatternByte(a)) continue;
      if (!changed.empty() && changed.back().end == a) {
        ++changed.back().end;
      } else {
        changed.push_back({a, a + 1});
      }
    }
    covered = std::max(covered, r.end);
  }
  return changed;
}

}  // namespace sim
