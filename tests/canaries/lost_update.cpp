// Canary for the interleaving search: two processors increment one counter
// with a separate load and store (no locked instruction). Some seed must
// interleave them so that an update is lost; the search reports that seed.
#include <cstdio>

#include "platform/cpu.h"
#include "sim/machine/seed_search.h"

namespace {
constinit volatile uint32_t gCounter = 0;
constexpr uint32_t kIncrements = 4;

void UnlockedIncrements() {
  for (uint32_t i = 0; i < kIncrements; ++i) {
    const uint32_t v = cpu::SharedLoad32(&gCounter);
    cpu::SharedStore32(&gCounter, v + 1);
  }
}
}  // namespace

int main() {
  auto found = sim::SearchSeeds(
      2, 64, [] { gCounter = 0; }, UnlockedIncrements, [] { return gCounter == 2 * kIncrements; });
  if (found) {
    std::printf("lost update exposed by seed %llu\n", static_cast<unsigned long long>(*found));
    return 1;
  }
  std::printf("no seed exposed the race\n");
  return 0;
}
