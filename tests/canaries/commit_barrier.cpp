// Canary for the seed search over the MTRR commit: the driver with its
// commit's second barrier dropped (apply_mtrrs_without_second_barrier.cpp)
// must be caught by the mixed-window detector within the stated number of
// seeds, and not without the scheduler's hold-ups (with every processor at
// the same virtual cost the missing barrier never shows).
#include "tests/canaries/seed_search_canary.h"
#include "tests/mtrr/barrier_search.h"

int main(int argc, char** argv) {
  return canary::RunSeedSearchCanary(argc, argv, mtrr_test::BarrierSearch{}, &mtrr_test::FirstMixedSeed,
                                     "missing second barrier");
}
