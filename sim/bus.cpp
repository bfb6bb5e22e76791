// Range lookups of the port and memory-mapped buses.
#include "sim/bus.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

void IoBus::AddPorts(uint16_t first, uint16_t last, PortDevice& device) {
  if (last < first || FindPort(first) != nullptr || FindPort(last) != nullptr) {
    std::fprintf(stderr, "sim: port range 0x%x-0x%x overlaps another device\n", first, last);
    std::abort();
  }
  // An old range lying wholly inside the new one escapes the two end lookups: with 0x60-0x64
  // taken, adding 0x50-0x70 finds neither end, but the next range starts at 0x60, which is not
  // above 0x70.
  auto next = ports_.lower_bound(first);
  if (next != ports_.end() && next->first <= last) {
    std::fprintf(stderr, "sim: port range 0x%x-0x%x overlaps another device\n", first, last);
    std::abort();
  }
  ports_[first] = {last, &device};
}

void IoBus::AddMmio(uint64_t base, uint64_t size, MmioDevice& device) {
  const uint64_t last = base + size - 1;
  auto next = mmio_.lower_bound(base);
  if (size == 0 || FindMmio(base) != nullptr || FindMmio(last) != nullptr ||
      (next != mmio_.end() && next->first <= last)) {
    std::fprintf(stderr, "sim: mmio range 0x%llx+0x%llx overlaps another device\n",
                 static_cast<unsigned long long>(base), static_cast<unsigned long long>(size));
    std::abort();
  }
  mmio_[base] = {size, &device};
}

PortDevice* IoBus::FindPort(uint16_t port) const {
  auto it = ports_.upper_bound(port);
  // The entry before upper_bound has the greatest start not above `port`; as AddPorts refuses
  // overlaps, no other entry can hold it.
  if (it == ports_.begin()) return nullptr;
  --it;
  return port <= it->second.last ? it->second.device : nullptr;
}

MmioDevice* IoBus::FindMmio(uint64_t address) const {
  auto it = mmio_.upper_bound(address);
  if (it == mmio_.begin()) return nullptr;
  --it;
  // Comparing the offset with the size avoids forming base + size, which could wrap at the top of
  // the address space.
  return address - it->first < it->second.size ? it->second.device : nullptr;
}

std::vector<IoBus::MmioWindow> IoBus::mmio_windows() const {
  std::vector<MmioWindow> out;
  for (const auto& [base, range] : mmio_) out.push_back({base, range.size});
  return out;
}

}  // namespace sim
