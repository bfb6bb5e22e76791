// Range bookkeeping of the port and memory-mapped buses: ordered maps keyed
// by the first port or base address, checked for overlap when a range is added.
#include "sim/devices/bus.h"

#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

// The claimed range that could overlap [first, last]: the last one that
// starts at or before `last`.
template <typename Map>
const typename Map::value_type* Neighbour(const Map& ranges, typename Map::key_type last) {
  auto it = ranges.upper_bound(last);
  if (it == ranges.begin()) return nullptr;
  return &*std::prev(it);
}

[[noreturn]] void RefuseOverlap(const char* bus, uint64_t first, uint64_t last, uint64_t otherFirst,
                                uint64_t otherLast) {
  char text[160];
  std::snprintf(text, sizeof(text),
                "%s range 0x%" PRIx64 "-0x%" PRIx64 " overlaps 0x%" PRIx64 "-0x%" PRIx64 " already claimed",
                bus, first, last, otherFirst, otherLast);
  throw std::invalid_argument(text);
}

}  // namespace

void IoBus::AddPorts(uint16_t first, uint16_t last, PortDevice& device) {
  if (last < first) throw std::invalid_argument("port range ends before it begins");
  // Ranges do not overlap one another, so only the last one starting at or
  // before `last` can reach into [first, last].
  if (auto* other = Neighbour(ports_, last); other != nullptr && other->second.last >= first) {
    RefuseOverlap("port", first, last, other->first, other->second.last);
  }
  ports_[first] = {last, &device};
}

void IoBus::AddMmio(uint64_t base, uint64_t size, MmioDevice& device) {
  if (size == 0) throw std::invalid_argument("empty memory-mapped range");
  if (base + (size - 1) < base) throw std::invalid_argument("memory-mapped range wraps the address space");
  const uint64_t last = base + (size - 1);
  if (auto* other = Neighbour(mmio_, last); other != nullptr && other->second.last >= base) {
    RefuseOverlap("memory-mapped", base, last, other->first, other->second.last);
  }
  mmio_[base] = {last, &device};
}

PortDevice* IoBus::FindPort(uint16_t port) const {
  auto* range = Neighbour(ports_, port);
  return range != nullptr && port <= range->second.last ? range->second.device : nullptr;
}

MmioDevice* IoBus::FindMmio(uint64_t address) const {
  auto* range = Neighbour(mmio_, address);
  return range != nullptr && address <= range->second.last ? range->second.device : nullptr;
}

std::vector<IoBus::MmioWindow> IoBus::mmio_windows() const {
  std::vector<MmioWindow> windows;
  for (const auto& [base, range] : mmio_) windows.push_back({base, range.last - base + 1});
  return windows;
}

}  // namespace sim
