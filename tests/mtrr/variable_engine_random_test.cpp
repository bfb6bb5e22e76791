// Random request sequences on random starting layouts through the
// variable-range engine, each success checked by decoding the pairs as the
// processor does against the map the request intends; and the decoder's own
// canaries: layouts that the faulty decisions give must fail it.
// A longer run: BOOTCPU_MTRR_ENGINE_SEEDS=100000 build/host/bootcpu_tests
//   --gtest_filter='VariableEngineRandom.*'
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "mtrr/variable_mtrr_engine.h"
#include "platform/efi/status.h"
#include "sim/memory/image_reload.h"
#include "tests/mtrr/variable_engine_oracle.h"

namespace mtrr_test {
namespace {

constexpr uint64_t G = kGb;
constexpr uint64_t kRequestLimit = uint64_t{1} << 40;

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  uint64_t Below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }

  Facts RandomFacts() {
    static constexpr uint8_t kWidths[] = {36, 39, 40, 44, 48};
    Facts f;
    f.width = kWidths[Below(sizeof kWidths)];
    if (Chance(40)) {
      const uint64_t limit = uint64_t{1} << f.width;
      const uint64_t granule = 8 * kMb;  // TOM2's granule
      f.windowEnd = 4 * G + granule * (1 + Below((limit - 4 * G) / granule / 4));
    }
    return f;
  }

  // An aligned block of 4 KB to 2^(width-1), mostly small and low.
  Pair RandomBlock(const Facts& f) {
    const uint32_t maxShift = std::min<uint32_t>(f.width - 1, Chance(70) ? 34 : f.width - 1);
    const uint32_t shift = 12 + static_cast<uint32_t>(Below(maxShift - 12 + 1));
    const uint64_t size = uint64_t{1} << shift;
    const uint64_t slots = std::min<uint64_t>((uint64_t{1} << f.width) / size, Chance(70) ? 64 : ~0ULL);
    const uint64_t base = size * Below(slots);
    return Pair{base, base + size, Chance(50) ? kWb : kUc};
  }

  Layout RandomStartingLayout(const Facts& f) {
    Layout pairs;
    if (Chance(50)) {
      // Firmware-like: low memory write-back, maybe memory above 4 GB, a
      // few uncached blocks.
      pairs.push_back({0, 2 * G, kWb});
      if (Chance(50)) pairs.push_back({2 * G, 3 * G, kWb});
      if (Chance(40)) pairs.push_back({4 * G, 8 * G, kWb});
    }
    const uint64_t extra = Below(9 - pairs.size());
    for (uint64_t i = 0; i < extra; ++i) pairs.push_back(RandomBlock(f));
    return pairs;
  }

  // A request on 4 KB granularity: sometimes a firmware-map-like one (low
  // memory, an uncached window under 4 GB, memory above 4 GB), otherwise a
  // range with a random alignment.
  void RandomRequest(const Facts& f, uint64_t* start, uint64_t* end, uint8_t* type) {
    const uint64_t limit = std::min(kRequestLimit, uint64_t{1} << f.width);
    *type = Chance(50) ? kWb : kUc;
    switch (Below(4)) {
      case 0:
        *start = 0;
        *end = (1 + Below(4 * G / (64 * kMb))) * 64 * kMb;
        *type = kWb;
        return;
      case 1:
        *start = 2 * G + Below(2 * G / (16 * kMb)) * 16 * kMb;
        *end = *start + (1 + Below(64)) * 16 * kMb;
        *end = std::min(*end, 4 * G);
        *type = kUc;
        return;
      case 2:
        *start = 4 * G;
        *end = 4 * G + (1 + Below(64)) * G;
        break;
      default: {
        const uint32_t shift = 12 + static_cast<uint32_t>(Below(24));
        const uint64_t unit = uint64_t{1} << shift;
        *start = unit * Below(std::max<uint64_t>(1, (64 * G) / unit));
        *end = *start + unit * (1 + Below(16));
        break;
      }
    }
    if (*end > limit) *end = limit;
    if (*start >= *end) *start = *end - 0x1000;
  }

 private:
  std::mt19937_64 rng_;
};

TEST(VariableEngineRandom, EverySuccessLeavesTheIntendedMap) {
  sim::RestoreDriverData();
  uint32_t successes = 0;
  uint32_t failures = 0;
  // make test runs 400 sequences; the variable below asks for more.
  const char* asked = std::getenv("BOOTCPU_MTRR_ENGINE_SEEDS");
  const uint64_t seeds = asked != nullptr ? std::strtoull(asked, nullptr, 10) : 400;
  for (uint64_t seed = 1; seed <= seeds; ++seed) {
    Generator gen(seed);
    const Facts facts = gen.RandomFacts();
    Layout current = gen.RandomStartingLayout(facts);
    for (int step = 0; step < 12; ++step) {
      uint64_t start = 0, end = 0;
      uint8_t type = kUc;
      gen.RandomRequest(facts, &start, &end, &type);
      LoadImage(current, facts);
      const EFI_STATUS status = LayOutVariableMtrrs(start, end, type);
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " +
                                Describe(current) + " request " + Describe({{start, end, type}});
      if (status == EFI_OUT_OF_RESOURCES) {
        ++failures;
        continue;  // nothing is committed: the processors keep `current`
      }
      ASSERT_EQ(status, EFI_SUCCESS) << where;
      ++successes;
      const Layout after = ImagePairs();
      ASSERT_EQ(CheckPairShapes(after, facts), "") << where << "\n-> " << Describe(after);
      ASSERT_EQ(CheckIntendedMap(current, start, end, type, after, facts), "")
          << where << "\n-> " << Describe(after);
      // The same request again finds nothing to change.
      LoadImage(after, facts);
      ASSERT_EQ(LayOutVariableMtrrs(start, end, type), EFI_SUCCESS) << where;
      ASSERT_EQ(ImagePairs(), after) << where;
      current = after;
    }
  }
  // The sequences must exercise both outcomes.
  EXPECT_GT(successes, seeds * 2);
  EXPECT_GT(failures, seeds / 8);
  std::printf("%u successes, %u out of resources\n", successes, failures);
}

// The decoder must reject what the faulty decisions lay out, or it could
// not catch them.
struct CanaryCase {
  const char* name;
  Facts facts;
  Layout before;
  uint64_t start, end;
  uint8_t type;
  Layout faultyAfter;
};

TEST(VariableEngineOracleCanary, FaultyLayoutsFailTheCheck) {
  const CanaryCase cases[] = {
      // An enclosing block's hole over the next write-back range.
      {"hole_over_next_range",
       {},
       {{0, 32 * G, kWb}, {23 * G, 24 * G, kUc}},
       2 * G,
       2 * G + 0x1000,
       kUc,
       {{0, 32 * G, kWb},
        {23 * G, 24 * G, kUc},
        {24 * G, 32 * G, kUc},
        {2 * G, 2 * G + 0x1000, kUc},
        {24 * G, 32 * G, kWb}}},
      // A write-back request answered while an uncached pair still wins.
      {"uncached_pair_wins",
       {},
       {{0, 4 * G, kWb}, {2 * G, 3 * G, kUc}},
       2 * G,
       3 * G,
       kWb,
       {{0, 4 * G, kWb}, {2 * G, 3 * G, kUc}}},
      // Inside the default write-back window: an uncached request without a
      // pair, and a gap punched uncached.
      {"window_request_without_pair", {48, 16 * G}, {{0, 2 * G, kWb}}, 5 * G, 6 * G, kUc, {{0, 2 * G, kWb}}},
      {"window_gap_punched",
       {48, 16 * G},
       {{0, 4 * G, kWb}, {6 * G, 8 * G, kWb}},
       0,
       G,
       kWb,
       {{0, 8 * G, kWb}, {4 * G, 6 * G, kUc}}},
  };
  for (const CanaryCase& c : cases) {
    EXPECT_NE(CheckIntendedMap(c.before, c.start, c.end, c.type, c.faultyAfter, c.facts), "") << c.name;
  }
}

}  // namespace
}  // namespace mtrr_test
