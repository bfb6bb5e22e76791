// Request sequences through the driver's SetMemoryAttributes on a booted
// simulated machine, each outcome judged by the oracle: random starting
// layouts as board JSON, a firmware-like request generator, and the run of
// one sequence. Shared by the property tests and the fuzz target.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/mtrr/oracle.h"

namespace mtrr_property {

using mtrr_oracle::IntendedMap;
using mtrr_oracle::Request;

// The next request of a sequence, given what memory should look like now;
// none ends the sequence.
using RequestSource = std::function<std::optional<Request>(const IntendedMap& intended)>;

struct Sequence {
  nlohmann::json board;
  RequestSource next;
  bool repeatSuccesses = true;  // every success is asked a second time
  uint64_t schedulerSeed = 1;
};

struct Outcome {
  std::vector<std::string> violations;  // empty: every outcome was sound
  std::vector<std::string> log;         // each request with its status
  int successes = 0, failures = 0, repeats = 0;
};

Outcome RunSequence(const Sequence& sequence);

// A board of `processors` processors (family 15h or 17h) whose MTRRs start
// as memory initialisation might leave them: write-back below the top of
// memory as straight blocks or an enclosing block with UC holes, memory
// above 4 GB as pairs or as TOM2 write-back, a few fixed bytes edited, and
// routing bits that differ per processor. Every layout keeps the default
// type UC with MTRRs and fixed ranges on, and only UC and WB pairs.
nlohmann::json RandomBoard(std::mt19937_64& random, int processors);

// Requests as firmware makes them: UC windows inside write-back memory,
// write-back re-adds over earlier windows, large write-back ranges, fixed
// bytes and ranges across 1 MB with every type, small windows that exhaust
// the pairs, malformed requests and attribute mixtures.
RequestSource RandomRequests(std::mt19937_64& random, int count);

// `count` sequences from `firstSeed` on, each on its own random board;
// the violations of all, each prefixed with its seed.
std::vector<std::string> RunRandomSequences(uint64_t firstSeed, int count, int requests, int processors,
                                            int* successes = nullptr);

}  // namespace mtrr_property
