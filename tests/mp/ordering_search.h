// The seed search over the dispatch engine's end of a procedure: the driver
// booted on one board under seed after seed, each run making back-to-back
// blocking StartupAllAPs requests, each request checked. An AP that is
// handed a routine on its way to the halt loop never runs it, so the
// request times out or its count of runs comes up short; the first seed
// where any check fails is reported with what failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mp_services_test {

struct OrderingSearch {
  int processors = 4;
  int requests = 6;
  uint64_t firstSeed = 1;
  uint64_t seeds = 64;  // seeds firstSeed .. firstSeed + seeds - 1
  // The scheduler's seeded hold-ups (off: only exact clock ties vary).
  bool holdUps = true;
  // A checker that accepts everything, to prove that a canary built on this
  // search fails when its checker is broken.
  bool acceptEverything = false;
};

struct OrderingFinding {
  uint64_t seed;
  std::string what;
};

std::optional<OrderingFinding> FirstBreakingSeed(const OrderingSearch& search);

}  // namespace mp_services_test
