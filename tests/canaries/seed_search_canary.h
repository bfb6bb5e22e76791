// The command line and verdict every seed-search canary shares: a search
// with a fault linked in must find it within its seeds, and must not find
// it with the scheduler's hold-ups turned off (else the canary would prove
// nothing about the hold-ups). `--broken-checker` runs the search with a
// checker that never reports, which must make the canary fail;
// `--no-hold-ups` runs it without hold-ups; `--seed N` replays one seed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace canary {

// Search: a struct with firstSeed, seeds, holdUps and acceptEverything;
// find(search) answers an optional finding with seed and what.
template <class Search, class Find>
int RunSeedSearchCanary(int argc, char** argv, Search search, Find find, const char* fault) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--broken-checker") == 0) search.acceptEverything = true;
    if (std::strcmp(argv[i], "--no-hold-ups") == 0) search.holdUps = false;
    if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      search.firstSeed = std::strtoull(argv[++i], nullptr, 0);
      search.seeds = 1;
    }
  }
  const auto finding = find(search);
  Search control = search;
  control.holdUps = false;
  if (finding && search.holdUps && find(control)) {
    std::printf("the search finds the %s without hold-ups too: the canary proves nothing\n", fault);
    return 0;
  }
  if (!finding) {
    std::printf("no seed of %llu exposed the %s\n", static_cast<unsigned long long>(search.seeds), fault);
    return 0;
  }
  std::printf("%s exposed by seed %llu of %llu: %s\nreplay: %s --seed %llu\n", fault,
              static_cast<unsigned long long>(finding->seed), static_cast<unsigned long long>(search.seeds),
              finding->what.c_str(), argv[0], static_cast<unsigned long long>(finding->seed));
  return 1;
}

}  // namespace canary
