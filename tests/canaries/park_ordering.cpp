// Canary for the seed search over the dispatch engine: the driver with its
// park reordered (park_after_procedure_reordered.cpp) must be caught within
// the stated number of seeds, and the same search with the scheduler's
// hold-ups turned off must not find it (exact clock ties alone never open
// the window). `--broken-checker` runs the search with a checker that
// accepts everything, which must make this canary fail; `--no-hold-ups`
// runs the search without hold-ups; `--seed N` replays one seed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/mp/ordering_search.h"

int main(int argc, char** argv) {
  mp_services_test::OrderingSearch search;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--broken-checker") == 0) search.acceptEverything = true;
    if (std::strcmp(argv[i], "--no-hold-ups") == 0) search.holdUps = false;
    if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      search.firstSeed = std::strtoull(argv[++i], nullptr, 0);
      search.seeds = 1;
    }
  }
  const auto finding = mp_services_test::FirstBreakingSeed(search);
  mp_services_test::OrderingSearch control = search;
  control.holdUps = false;
  if (finding && search.holdUps && mp_services_test::FirstBreakingSeed(control)) {
    std::printf("the search finds the park ordering without hold-ups too: the canary proves nothing\n");
    return 0;
  }
  if (!finding) {
    std::printf("no seed of %llu exposed the park ordering\n", static_cast<unsigned long long>(search.seeds));
    return 0;
  }
  std::printf("park ordering exposed by seed %llu of %llu: %s\nreplay: %s --seed %llu\n",
              static_cast<unsigned long long>(finding->seed), static_cast<unsigned long long>(search.seeds),
              finding->what.c_str(), argv[0], static_cast<unsigned long long>(finding->seed));
  return 1;
}
