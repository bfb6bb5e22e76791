// Seed search over the deterministic scheduler.
#include "sim/machine/seed_search.h"

#include "sim/machine/machine.h"

namespace sim {

// Builds a fresh machine for each seed from 1 up, runs `body` on every processor and stops at the
// first failing seed, which replays the same interleaving when used again.
std::optional<uint64_t> SearchSeeds(int processors, uint64_t seeds, const std::function<void()>& reset,
                                    const std::function<void()>& body, const std::function<bool()>& invariant,
                                    const Timing& timing) {
  for (uint64_t seed = 1; seed <= seeds; ++seed) {
    MachineConfig config;
    config.processors.clear();
    for (int i = 0; i < processors; ++i)
      config.processors.push_back({static_cast<uint8_t>(i), i == 0, true, 0});
    config.seed = seed;
    config.timing = timing;
    Machine machine(config);
    reset();
    for (int i = 1; i < processors; ++i) machine.Spawn(i, body);
    RunResult result = machine.Run(body);
    // A hang or a passed time limit counts as a failure too, and `invariant` is then not called.
    if (result.end != RunEnd::kCompleted || !invariant()) return seed;
  }
  return std::nullopt;
}

}  // namespace sim
