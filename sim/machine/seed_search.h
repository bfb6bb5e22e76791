// The interleaving search: runs one fixture on n processors under many
// seeds of the deterministic scheduler and reports the first seed whose run
// breaks the fixture's invariant. `timing` is the machine's; its hold-ups
// (on by default here) are what lets a seed open a window between two
// accesses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "sim/machine/machine_config.h"

namespace sim {

std::optional<uint64_t> SearchSeeds(int processors, uint64_t seeds, const std::function<void()>& reset,
                                    const std::function<void()>& body, const std::function<bool()>& invariant,
                                    const Timing& timing = ExploringTiming());

}  // namespace sim
