// Random MP services sequences over many seeds, in the deterministic mode
// and in the threaded one, each seed its own board. The seeds are shared out
// among a few test cases (ctest runs them at once); the environment widens
// the run for long searches:
//   BOOTCPU_STRESS_SEEDS   sequences per mode (default: the make test share)
//   BOOTCPU_STRESS_FIRST   the first seed (default 1)
//   BOOTCPU_STRESS_CALLS   calls per sequence
// A failing seed is printed with the command that replays it alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/stress/mp_sequence.h"

namespace {

using mp_stress::RunSequence;
using mp_stress::SequenceOutcome;
using mp_stress::SequenceSetup;

// make test's share: seconds, not minutes. The long runs set the variables.
constexpr uint64_t kDeterministicSeeds = 96;
constexpr uint64_t kThreadedSeeds = 8;
constexpr int kChunks = 8;
constexpr int kDefaultCalls = 12;

uint64_t FromEnvironment(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fallback;
}

struct ModeCase {
  bool threaded;
  uint64_t defaultSeeds;
};
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << (c.threaded ? "threaded" : "deterministic");
}

class MpSequences : public ::testing::TestWithParam<std::tuple<ModeCase, int>> {};

// This case's seeds: every kChunks-th one from its own offset.
TEST_P(MpSequences, HoldTheInvariantsAfterEveryCall) {
  const auto [mode, chunk] = GetParam();
  const uint64_t first = FromEnvironment("BOOTCPU_STRESS_FIRST", 1);
  const uint64_t seeds = FromEnvironment("BOOTCPU_STRESS_SEEDS", mode.defaultSeeds);
  const int calls = static_cast<int>(FromEnvironment("BOOTCPU_STRESS_CALLS", kDefaultCalls));
  uint64_t sequences = 0, checked = 0, failed = 0;
  for (uint64_t n = static_cast<uint64_t>(chunk); n < seeds; n += kChunks) {
    const SequenceSetup setup{.seed = first + n, .threaded = mode.threaded, .calls = calls};
    const SequenceOutcome outcome = RunSequence(setup);
    ++sequences;
    checked += static_cast<uint64_t>(outcome.calls);
    if (!outcome.ok) {
      ++failed;
      ADD_FAILURE() << "seed " << setup.seed << " on " << outcome.board << ": " << outcome.failure
                    << "\n  replay: " << mp_stress::ReplayCommand(setup);
    }
  }
  std::cout << (mode.threaded ? "threaded" : "deterministic") << " sequences: " << sequences << " run, "
            << failed << " failed, " << checked << " calls checked\n";
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<ModeCase, int>>& info) {
  return std::string(std::get<0>(info.param).threaded ? "Threaded" : "Deterministic") + "_" +
         std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Seeds, MpSequences,
                         ::testing::Combine(::testing::Values(ModeCase{false, kDeterministicSeeds},
                                                              ModeCase{true, kThreadedSeeds}),
                                            ::testing::Range(0, kChunks)),
                         CaseName);

}  // namespace
