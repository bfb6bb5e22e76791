// The seed search over the MTRR commit's lockstep: the driver booted on one
// board under seed after seed with the scheduler's hold-ups, each run making
// SetMemoryAttributes requests that each commit on every processor, and the
// mixed-window detector replaying the run's MTRR and cache events under its
// strict rule. The first seed whose run held a moment when a processor ran
// with caches on while another held different MTRRs (caches on or off, part
// of the way through its writes included) is reported with that window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mtrr_test {

struct BarrierSearch {
  int processors = 4;
  int requests = 4;
  uint64_t firstSeed = 1;
  uint64_t seeds = 16;  // seeds firstSeed .. firstSeed + seeds - 1
  // The scheduler's seeded hold-ups (off: only exact clock ties vary).
  bool holdUps = true;
  // Every request must answer EFI_SUCCESS (off: statuses are not judged,
  // since a commit with a barrier left out may report its own failure; the
  // search is about the detector).
  bool requireSuccess = false;
  // A checker that never reports, to prove that a canary built on this
  // search fails when its checker is broken.
  bool acceptEverything = false;
};

struct BarrierFinding {
  uint64_t seed;
  std::string what;
};

std::optional<BarrierFinding> FirstMixedSeed(const BarrierSearch& search);

}  // namespace mtrr_test
