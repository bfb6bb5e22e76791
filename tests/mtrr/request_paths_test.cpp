// SetMemoryAttributes' paths on four processors started by the driver: the
// split at 1 MB, a commit only when the image changed, the write-back
// window up to TOM2 (a request whose memory is write-back there already is
// answered without writing; every other one takes the variable path), and
// the effective memory type every processor gives the request's memory
// afterwards, decoded from its MSRs as the hardware does; and no allocation
// on the way.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mtrr/memory_attributes.h"
#include "platform/efi/memory.h"
#include "sim/firmware/services/memory_services.h"
#include "tests/mtrr/commit_rig.h"

namespace mtrr_test {
namespace {

constexpr uint64_t kGb = 0x40000000ULL;
constexpr uint64_t kMb = 0x100000ULL;
constexpr uint64_t kTom2 = 10 * kGb;
// SYSCFG as the default board has it, with the window bits 21-22 set.
constexpr uint64_t kSyscfgWindow =
    mtrr::Syscfg(0x00140000).set_tom2_enable(true).set_tom2_default_write_back(true).value();

struct Pair {
  uint32_t index;
  uint64_t base;  // the base MSR: address | type
  uint64_t mask;  // the mask MSR
};

struct PathCase {
  const char* name;
  std::vector<Pair> startPairs;  // on every processor
  bool window;                   // SYSCFG bits 21-22 set and TOM2 at 10 GB
  uint64_t base, length, attributes;
  bool commits;                                     // the image changed: every processor wrote its MTRRs
  std::vector<std::pair<uint64_t, uint8_t>> types;  // address, effective type afterwards
};
void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr uint8_t UC = mtrr::kTypeUncached;
constexpr uint8_t WB = mtrr::kTypeWriteBack;
constexpr uint8_t WP = mtrr::kTypeWriteProtected;

class RequestPath : public ::testing::TestWithParam<PathCase> {};

// The request succeeds; it commits exactly when the image changed (two
// writes of the default-type register on each of the four processors, or
// no MTRR write at all); every processor gives each sampled address its
// type; and the same request again leaves every MTRR as the first left it.
TEST_P(RequestPath, CommitsOnlyOnAChangeAndLeavesTheAskedTypesOnEveryProcessor) {
  const PathCase& c = GetParam();
  CommitRig rig(RigOptions{{0, 1, 2, 3}, 48, true});
  for (const Pair& pair : c.startPairs) {
    rig.DefineOnAll(mtrr::kVariableMtrrFirstBase + 2 * pair.index, pair.base);
    rig.DefineOnAll(mtrr::kVariableMtrrFirstBase + 2 * pair.index + 1, pair.mask);
  }
  if (c.window) {
    rig.DefineOnAll(mtrr::Syscfg::kNumber, kSyscfgWindow);
    rig.DefineOnAll(kTom2Msr, kTom2);
  }
  EFI_STATUS first = EFI_NOT_STARTED;
  EFI_STATUS second = EFI_NOT_STARTED;
  std::vector<std::map<uint32_t, uint64_t>> afterFirst;
  size_t firstWrites = 0;
  rig.OnBsp([&] {
    first = SetMemoryAttributes(nullptr, c.base, c.length, c.attributes);
    firstWrites = rig.MtrrWrites().size();
    for (int p = 0; p < 4; ++p) afterFirst.push_back(rig.MtrrState(p));
    second = SetMemoryAttributes(nullptr, c.base, c.length, c.attributes);
  });
  EXPECT_EQ(first, EFI_SUCCESS);
  EXPECT_EQ(second, EFI_SUCCESS);
  size_t defTypeWrites = 0;
  for (const TracedWrite& w : rig.MtrrWrites()) {
    if (w.msr == mtrr::MtrrDefType::kNumber) ++defTypeWrites;
  }
  if (c.commits) {
    EXPECT_GT(firstWrites, 0u);
  } else {
    EXPECT_EQ(firstWrites, 0u) << "nothing changed, nothing dispatched";
  }
  EXPECT_EQ(defTypeWrites % 8, 0u) << "two writes on every processor per commit, or none";
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE("processor " + std::to_string(p));
    EXPECT_EQ(rig.MtrrState(p), afterFirst[p]) << "the repeat changed something";
    for (const auto& [address, type] : c.types) {
      EXPECT_EQ(rig.EffectiveType(p, address), type) << std::hex << "0x" << address;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestPath,
    ::testing::Values(
        // Rows 3-10 and the pair [0, 2 MB): the variable path starts at 0.
        PathCase{
            "FixedAndVariable",
            {},
            false,
            0xC0000,
            0x140000,
            EFI_MEMORY_WB,
            true,
            {{0xBF000, UC}, {0xC0000, WB}, {0xFF000, WB}, {kMb, WB}, {2 * kMb - 0x1000, WB}, {2 * kMb, UC}}},
        PathCase{"StartAt1MbHandedOnAsZero",
                 {},
                 false,
                 kMb,
                 kMb,
                 EFI_MEMORY_WB,
                 true,
                 {{0xC0000, WP}, {kMb, WB}, {2 * kMb - 0x1000, WB}, {2 * kMb, UC}}},
        PathCase{"StartAbove1MbKept",
                 {},
                 false,
                 kMb + 0x1000,
                 kMb - 0x1000,
                 EFI_MEMORY_WB,
                 true,
                 {{kMb, UC}, {kMb + 0x1000, WB}, {2 * kMb - 0x1000, WB}, {2 * kMb, UC}}},
        // Bytes already UC without routing bits: nothing to commit.
        PathCase{"FixedUnchanged", {}, false, 0xA0000, 0x20000, EFI_MEMORY_UC, false, {{0xA0000, UC}}},
        // Bytes WB with routing bits set: the image byte loses them, so the
        // row is rewritten, and each processor keeps its own.
        PathCase{"FixedRoutingBitsAreAChange", {}, false, 0, 0x10000, EFI_MEMORY_WB, true, {{0, WB}}},
        // UC where no write-back pair is: nothing to lay out.
        PathCase{
            "UncachedWithoutWriteBack", {}, false, 4 * kGb, 0x1000, EFI_MEMORY_UC, false, {{4 * kGb, UC}}},
        PathCase{"WriteBackInsideTheWindow",
                 {},
                 true,
                 4 * kGb,
                 4 * kGb,
                 EFI_MEMORY_WB,
                 false,
                 {{4 * kGb, WB}, {8 * kGb - 0x1000, WB}}},
        // UC and WB asked together: UC, which the window does not give.
        PathCase{"UncachedAndWriteBackInsideTheWindow",
                 {},
                 true,
                 8 * kGb,
                 0x1000,
                 EFI_MEMORY_UC | EFI_MEMORY_WB,
                 true,
                 {{8 * kGb, UC}, {8 * kGb + 0x1000, WB}, {8 * kGb - 0x1000, WB}}},
        // A UC pair in the window: WB over it is not write-back already.
        PathCase{"WriteBackOverAnUncachedPairInTheWindow",
                 {{0, 5 * kGb, 0xFFFFC0000800ULL}},
                 true,
                 4 * kGb,
                 4 * kGb,
                 EFI_MEMORY_WB,
                 true,
                 {{4 * kGb, WB}, {5 * kGb, WB}, {6 * kGb - 0x1000, WB}, {8 * kGb - 0x1000, WB}}},
        PathCase{"WriteBackAboveTom2",
                 {},
                 true,
                 16 * kGb,
                 4 * kGb,
                 EFI_MEMORY_WB,
                 true,
                 {{16 * kGb, WB}, {20 * kGb - 0x1000, WB}, {20 * kGb, UC}, {kTom2, UC}}},
        // The part above 4 GB is write-back already: only [3 GB, 4 GB) is laid out.
        PathCase{"StraddlingIntoTheWindow",
                 {},
                 true,
                 3 * kGb,
                 3 * kGb,
                 EFI_MEMORY_WB,
                 true,
                 {{3 * kGb - 0x1000, UC}, {3 * kGb, WB}, {4 * kGb, WB}, {6 * kGb - 0x1000, WB}}},
        // A WT pair the firmware left above 1 MB: the image holds UC and WB
        // only, so after the request's commit its memory is UC (here the
        // default: no write-back range needs a hole there).
        PathCase{"WriteThroughPairRewrittenAsUncached",
                 {{0, 0x80000000ULL | mtrr::kTypeWriteThrough, 0xFFFFC0000800ULL}},
                 false,
                 0,
                 2 * kGb,
                 EFI_MEMORY_WB,
                 true,
                 {{2 * kGb - 0x1000, WB}, {2 * kGb, UC}, {3 * kGb - 0x1000, UC}}},
        // A WB pair the firmware left at [2 TB, 3 TB), beyond the 40 bits a
        // request may reach but inside the processor's 48: decoded and
        // rewritten over 48 bits, it stays where it was.
        PathCase{"WriteBackPairAbove1TbKept",
                 {{0, 0x20000000000ULL | WB, 0xFF0000000800ULL}},
                 false,
                 0,
                 2 * kGb,
                 EFI_MEMORY_WB,
                 true,
                 {{kMb, WB},
                  {2 * kGb - 0x1000, WB},
                  {2 * kGb, UC},
                  {0x20000000000ULL, WB},
                  {0x30000000000ULL - 0x1000, WB},
                  {0x30000000000ULL, UC}}},
        // Inside the window a UC request is kept by a pair of its own: a gap
        // between pairs is write-back there.
        PathCase{"UncachedInsideTheWindow",
                 {},
                 true,
                 6 * kGb,
                 kGb,
                 EFI_MEMORY_UC,
                 true,
                 {{6 * kGb - 0x1000, WB}, {6 * kGb, UC}, {7 * kGb - 0x1000, UC}, {7 * kGb, WB}}}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// Without the window a WB request at or above 4 GB is laid out like any
// other.
TEST(RequestPathWindow, WithoutTheWindowBitsWriteBackAbove4GbTakesAPair) {
  CommitRig rig;
  rig.DefineOnAll(mtrr::Syscfg::kNumber, mtrr::Syscfg(kSyscfgWindow).set_tom2_enable(false).value());
  rig.DefineOnAll(kTom2Msr, kTom2);
  EXPECT_EQ(rig.Request(4 * kGb, 4 * kGb, EFI_MEMORY_WB), EFI_SUCCESS);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(rig.Msr(p, 0x200), 4 * kGb | WB) << p;
    EXPECT_EQ(rig.EffectiveType(p, 8 * kGb), UC) << p;
  }
}

}  // namespace
}  // namespace mtrr_test

namespace mtrr_test {
namespace {

// The request path allocates nothing, through the engines and the commit on
// every processor, for a success and for a refusal by either engine.
TEST(RequestPathMemory, RequestsAllocateNothing) {
  CommitRig rig;
  size_t before = 0, after = 0;
  std::vector<EFI_STATUS> statuses;
  rig.OnBsp([&] {
    auto& memory = rig.platform().firmware().Get<sim::fw::MemoryServices>();
    before = memory.records().size();
    statuses.push_back(SetMemoryAttributes(nullptr, 0x101000, 0x1FF000, EFI_MEMORY_WB));
    statuses.push_back(SetMemoryAttributes(nullptr, 0x1000, 0x1000, EFI_MEMORY_WB));
    statuses.push_back(SetMemoryAttributes(nullptr, 0xC0000, 0x140000, EFI_MEMORY_WB));
    after = memory.records().size();
  });
  EXPECT_EQ(statuses, (std::vector<EFI_STATUS>{EFI_OUT_OF_RESOURCES, EFI_ACCESS_DENIED, EFI_SUCCESS}));
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace mtrr_test
