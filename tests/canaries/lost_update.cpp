// Canary for the interleaving search: two processors increment one counter
// with a separate load and store (no locked instruction). The second starts
// ten microseconds after the first, long after the first's increments would
// be done if every access took its plain cost: only a seed that holds the
// first processor up between its load and its store, for longer than that,
// loses an update. The canary
// passes when the search finds such a seed, seed 1's schedule does not lose
// one (so a search of one seed would miss it), and with the hold-ups turned
// off no seed does (so the hold-ups are what finds it).
#include <cstdio>

#include "platform/cpu.h"
#include "sim/machine/machine.h"
#include "sim/machine/seed_search.h"

namespace {
constinit volatile uint32_t gCounter = 0;
constexpr uint32_t kIncrements = 16;
constexpr uint64_t kStaggerUs = 10;
constexpr uint64_t kSeeds = 64;

void StaggeredUnlockedIncrements() {
  if (sim::Machine::Current().CurrentProcessor().index() != 0) sim::Machine::Current().Delay(kStaggerUs);
  for (uint32_t i = 0; i < kIncrements; ++i) {
    const uint32_t v = cpu::SharedLoad32(&gCounter);
    cpu::SharedStore32(&gCounter, v + 1);
  }
}

std::optional<uint64_t> Search(uint64_t seeds, const sim::Timing& timing) {
  return sim::SearchSeeds(
      2, seeds, [] { gCounter = 0; }, StaggeredUnlockedIncrements, [] { return gCounter == 2 * kIncrements; },
      timing);
}
}  // namespace

int main() {
  const sim::Timing withHoldUps = sim::ExploringTiming();
  const sim::Timing withoutHoldUps;
  const auto found = Search(kSeeds, withHoldUps);
  const auto firstSeedAlone = Search(1, withHoldUps);
  const auto foundWithout = Search(kSeeds, withoutHoldUps);
  if (found && !firstSeedAlone && !foundWithout) {
    std::printf("lost update exposed by seed %llu of %llu\n", static_cast<unsigned long long>(*found),
                static_cast<unsigned long long>(kSeeds));
    return 1;
  }
  std::printf("search: %s; seed 1 alone: %s; without hold-ups: %s\n", found ? "found" : "nothing",
              firstSeedAlone ? "found" : "nothing", foundWithout ? "found" : "nothing");
  return 0;
}
