// Random request sequences through the driver's SetMemoryAttributes on
// booted machines with random starting layouts, every outcome checked by the
// oracle. A fixed small count runs here; for longer runs:
//   MTRR_PROPERTY_SEQUENCES=2000 MTRR_PROPERTY_FIRST_SEED=1000 build/host/bootcpu_tests
//   --gtest_filter='MtrrProperty.*'
// (MTRR_PROPERTY_REQUESTS and MTRR_PROPERTY_PROCESSORS set the length and
// the processor count.)
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/mtrr/property_harness.h"

namespace mtrr_property {
namespace {

int FromEnvironment(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : fallback;
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& e : v) s += e + "\n";
  return s;
}

TEST(MtrrProperty, RandomSequencesLeaveExactlyTheIntendedMap) {
  const int sequences = FromEnvironment("MTRR_PROPERTY_SEQUENCES", 6);
  const int first = FromEnvironment("MTRR_PROPERTY_FIRST_SEED", 1);
  const int requests = FromEnvironment("MTRR_PROPERTY_REQUESTS", 24);
  const int processors = FromEnvironment("MTRR_PROPERTY_PROCESSORS", 4);
  int successes = 0;
  EXPECT_EQ(Joined(RunRandomSequences(first, sequences, requests, processors, &successes)), "");
  EXPECT_GT(successes, sequences) << "the sequences must mostly reach the commit";
}

}  // namespace
}  // namespace mtrr_property
