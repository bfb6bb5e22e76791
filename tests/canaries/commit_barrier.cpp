// Canary for the seed search over the MTRR commit: the driver with its
// commit's second barrier dropped (apply_mtrrs_without_second_barrier.cpp)
// must be caught by the mixed-window detector within the stated number of
// seeds, and the same search with the scheduler's hold-ups turned off must
// not find it (with every processor at the same virtual cost the missing
// barrier never shows). `--broken-checker` runs the search with a checker
// that never reports, which must make this canary fail; `--no-hold-ups`
// runs the search without hold-ups; `--seed N` replays one seed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/mtrr/barrier_search.h"

int main(int argc, char** argv) {
  mtrr_test::BarrierSearch search;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--broken-checker") == 0) search.acceptEverything = true;
    if (std::strcmp(argv[i], "--no-hold-ups") == 0) search.holdUps = false;
    if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      search.firstSeed = std::strtoull(argv[++i], nullptr, 0);
      search.seeds = 1;
    }
  }
  const auto finding = mtrr_test::FirstMixedSeed(search);
  mtrr_test::BarrierSearch control = search;
  control.holdUps = false;
  if (finding && search.holdUps && mtrr_test::FirstMixedSeed(control)) {
    std::printf("the search finds the missing barrier without hold-ups too: the canary proves nothing\n");
    return 0;
  }
  if (!finding) {
    std::printf("no seed of %llu exposed the missing second barrier\n",
                static_cast<unsigned long long>(search.seeds));
    return 0;
  }
  std::printf("missing second barrier exposed by seed %llu of %llu: %s\nreplay: %s --seed %llu\n",
              static_cast<unsigned long long>(finding->seed), static_cast<unsigned long long>(search.seeds),
              finding->what.c_str(), argv[0], static_cast<unsigned long long>(finding->seed));
  return 1;
}
