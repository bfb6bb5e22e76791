// The oracle against outcomes built by hand: a sound one passes, and each
// broken one fails for its own reason. The first canary is the literal
// outcome of an enclosing block whose UC hole covers the next write-back
// range: WB [0, 32G) with UC [23G, 24G), a request UC [2G, 2G+4K) answered
// with success and [24G, 32G) turned UC.
#include "tests/mtrr/oracle.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/efi/memory.h"
#include "sim/cpu/mtrr_registers.h"

namespace mtrr_oracle {
namespace {

using namespace sim::mtrr;

// Builds two-processor MSR snapshots by hand and feeds them to the oracle, so that its verdicts
// are tested without running a machine. State encodes a list of pairs into registers; Before and
// Sound are the snapshots around one UC request, and Judge runs CheckRequest on them with a fresh
// intended map per call. The canaries each damage a copy of Sound and look for a particular phrase
// in the complaints. The remaining tests cover CheckRepeat, ExpectedStatus and IntendedMap
// directly.
constexpr uint64_t kGb = 1ULL << 30;
constexpr unsigned kWidth = 48;
constexpr uint64_t kEnabledUc = 1ULL << kDefEnableBit | 1ULL << kDefFixedEnableBit;
// Each byte 0x1E is write-back type 6 plus the routing bits 0x18. Having them set at the start
// lets a case show that losing them is noticed.
constexpr uint64_t kFixedWbRouted = 0x1E1E1E1E1E1E1E1EULL;

struct Pair {
  uint64_t base, size;
  uint8_t type;
};

// Pairs fill the variable registers in list order, from index 0. Sizes must be powers of two and
// bases multiples of their size, or the encoded pair is not the block that was asked for.
ProcessorState State(std::initializer_list<Pair> pairs) {
  ProcessorState s;
  s.addressWidth = kWidth;
  for (const FixedMsrLayout& row : kFixedLayout) s.msrs[row.msr] = kFixedWbRouted;
  s.msrs[msr::MtrrDefType::kNumber] = kEnabledUc;
  s.msrs[msr::Syscfg::kNumber] = 1ULL << kSyscfgFixDramEnBit;
  // Unused pairs are stored as explicit zeros, so their valid bit is off and they still take part
  // in whole-map comparisons of the MSRs.
  for (uint32_t n = kVariableBaseFirst; n <= kVariableMsrLast; ++n) s.msrs[n] = 0;
  uint32_t i = 0;
  for (const Pair& p : pairs) {
    s.msrs[VariableBaseMsr(i)] = p.base | p.type;
    // The complement of size - 1 is cut to the address width, and the bits below a page are
    // cleared before the valid flag goes in. A 4 KB block gives 0xFFFFFFFFF000 and a 32 GB block
    // 0xFFF800000000, each plus the valid bit.
    s.msrs[VariableMaskMsr(i)] = (~(p.size - 1) & ((1ULL << kWidth) - 1) & ~(kPageSize - 1)) | kMaskValid;
    ++i;
  }
  return s;
}

const Request kUcAt2G = {2 * kGb, kPageSize, EFI_MEMORY_UC};

MachineState Before() {
  return {State({{0, 32 * kGb, kWriteBack}, {23 * kGb, kGb, kUncached}}),
          State({{0, 32 * kGb, kWriteBack}, {23 * kGb, kGb, kUncached}})};
}

MachineState Sound() {
  MachineState s = Before();
  for (ProcessorState& p : s) {
    p = State({{0, 32 * kGb, kWriteBack}, {23 * kGb, kGb, kUncached}, {2 * kGb, kPageSize, kUncached}});
    // The nonzero count shows that writes are acceptable on success; the same snapshot judged as a
    // failure is reported for them.
    p.mtrrWrites = 27;
  }
  return s;
}

std::vector<std::string> Judge(const MachineState& after, EFI_STATUS status = EFI_SUCCESS,
                               const Request& r = kUcAt2G) {
  const MachineState before = Before();
  // CheckRequest updates the map it is given, so a new one is decoded from the starting state each
  // time and no case can affect another.
  IntendedMap intended(before[0]);
  return CheckRequest(before, after, r, status, 0, &intended);
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& e : v) s += e + "\n";
  return s;
}

TEST(MtrrOracle, ASoundOutcomePasses) {
  EXPECT_EQ(Joined(Judge(Sound())), "");
}

struct Broken {
  const char* name;
  std::function<void(MachineState&)> breakIt;
  EFI_STATUS status;
  const char* says;
};

class MtrrOracleCanary : public testing::TestWithParam<Broken> {};

TEST_P(MtrrOracleCanary, CatchesTheBrokenOutcome) {
  MachineState after = Sound();
  GetParam().breakIt(after);
  const std::string found = Joined(Judge(after, GetParam().status));
  // One broken outcome can raise several complaints, so the test searches for the expected phrase
  // instead of comparing the whole text.
  EXPECT_NE(found.find(GetParam().says), std::string::npos) << found;
}

const Broken kBroken[] = {
    // The enclosing layout of the joined pair [0, 2G) + [2G+4K, 23G): WB
    // [0, 32G) with its hole [23G, 32G) as two UC blocks, the gap, and then
    // [24G, 32G) WB, which the hole's UC covers.
    {"EnclosingHoleCoversTheNextWriteBackRange",
     [](MachineState& s) {
       // Every pair here is well formed and both processors agree, so the layout rules are
       // satisfied. Only the effective map reveals the damage: UC wins where it overlaps WB, so
       // the last pair has no effect on [24G, 32G).
       for (ProcessorState& p : s) {
         p = State({{0, 32 * kGb, kWriteBack},
                    {23 * kGb, kGb, kUncached},
                    {24 * kGb, 8 * kGb, kUncached},
                    {2 * kGb, kPageSize, kUncached},
                    {24 * kGb, 8 * kGb, kWriteBack}});
       }
     },
     EFI_SUCCESS, "[0x600000000, 0x800000000) is UC, intended WB"},
    {"SuccessWithoutTheRequestedType", [](MachineState& s) { s = Before(); }, EFI_SUCCESS,
     "[0x80000000, 0x80001000) is WB, intended UC"},
    {"OneProcessorLeftBehind", [](MachineState& s) { s[1] = Before()[1]; }, EFI_SUCCESS,
     "cpu1: effective map differs"},
    {"PairsInAnotherOrderOnOneProcessor",
     [](MachineState& s) {
       // The effective map is the same in either order, so this is left to the raw comparison in
       // CheckLayout.
       s[1] = State({{2 * kGb, kPageSize, kUncached}, {0, 32 * kGb, kWriteBack}, {23 * kGb, kGb, kUncached}});
     },
     EFI_SUCCESS, "the BSP's"},
    {"FortyBitMaskRepeatsTheBlock",
     [](MachineState& s) {
       // The mask becomes 0xF800000000 with bits 40 to 47 clear, although the width is 48. Those
       // address bits are then ignored and the block repeats at every 1 TB, which makes the mask
       // non-contiguous.
       for (ProcessorState& p : s)
         p.msrs[VariableMaskMsr(0)] = (~(32 * kGb - 1) & 0xFFFFFFF000ULL) | kMaskValid;
     },
     EFI_SUCCESS, "not a naturally aligned power-of-two"},
    {"WriteThroughPair",
     [](MachineState& s) {
       // Sound uses pairs 0 to 2, so index 3 is free. Both processors get the pair, which keeps
       // differences from the BSP out of the result.
       for (ProcessorState& p : s) p.msrs[VariableBaseMsr(3)] = 0x1000000000ULL | kWriteThrough;
       for (ProcessorState& p : s) p.msrs[VariableMaskMsr(3)] = 0xFFFFFFFFF000ULL | kMaskValid;
     },
     EFI_SUCCESS, "UC or WB block"},
    {"RoutingBitsLost", [](MachineState& s) { s[1].msrs[msr::kMtrrFix4kE0000] = 0x0606060606060606ULL; },
     EFI_SUCCESS, "routing bits of fixed MSR 0x26c changed"},
    {"AnotherMsrChanged",
     [](MachineState& s) { s[0].msrs[msr::Syscfg::kNumber] |= 1ULL << kSyscfgFixDramModEnBit; }, EFI_SUCCESS,
     "MSR 0xc0010010 changed"},
    {"DefaultTypeLeftOff", [](MachineState& s) { s[0].msrs[msr::MtrrDefType::kNumber] = 0; }, EFI_SUCCESS,
     "MSR 0x2ff changed"},
    {"ADisciplineFault", [](MachineState& s) { s[1].disciplineFaults = 1; }, EFI_SUCCESS,
     "update discipline"},
    {"FailureThatWrote", [](MachineState& s) { s = Before(), s[1].mtrrWrites = 1; }, EFI_OUT_OF_RESOURCES,
     "MTRRs written by a request that failed"},
    {"FailureThatChanged", [](MachineState&) {}, EFI_OUT_OF_RESOURCES,
     "MSRs changed by a request that failed"},
    {"WrongStatus", [](MachineState& s) { s = Before(); }, EFI_ACCESS_DENIED,
     "where the arguments call for 0x0"},
};

// The name becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, MtrrOracleCanary, testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MtrrOracle, ARepeatThatChangesSomethingFails) {
  const MachineState first = Sound();
  MachineState again = first;
  EXPECT_TRUE(CheckRepeat(first, again, kUcAt2G, EFI_SUCCESS).empty());
  // The mask of pair 7 is zero, so this base has no effect on memory types. The repeat must still
  // fail, because it is held to unchanged registers, not to an unchanged map.
  again[1].msrs[VariableBaseMsr(7)] = 0x1000 | kUncached;
  EXPECT_FALSE(CheckRepeat(first, again, kUcAt2G, EFI_SUCCESS).empty());
  EXPECT_FALSE(CheckRepeat(first, first, kUcAt2G, EFI_OUT_OF_RESOURCES).empty());
}

struct StatusCase {
  const char* name;
  Request request;
  EFI_STATUS expected;
};

class MtrrOracleStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(MtrrOracleStatus, FollowsFromTheArguments) {
  EXPECT_EQ(ExpectedStatus(GetParam().request), GetParam().expected);
}

// The numbers sit on the edges of the rules. 0xFFFFFFF000 + 0x1000 is exactly 1 << 40 and passes,
// while a base at that limit does not. 0x70000 + 0x12000 ends at 0x82000, off the 16 KB grid
// although its base is on the 64 KB one. 0xFF000 + 0x2000 crosses 1 MB, which WB may do and WC may
// not.
const StatusCase kStatuses[] = {
    {"ZeroLength", {0x100000, 0, EFI_MEMORY_UC}, EFI_UNSUPPORTED},
    {"UnalignedBase", {0x1800, 0x1000, EFI_MEMORY_UC}, EFI_UNSUPPORTED},
    {"EndAtTheLimit", {0xFFFFFFF000ULL, 0x1000, EFI_MEMORY_UC}, EFI_SUCCESS},
    {"EndBeyondTheLimit", {0x10000000000ULL, 0x1000, EFI_MEMORY_UC}, EFI_UNSUPPORTED},
    {"Wraps", {0xFFFFFFFFFFFFF000ULL, 0x2000, EFI_MEMORY_UC}, EFI_UNSUPPORTED},
    {"NoTypeBit", {0x100000, 0x1000, 0x10}, EFI_UNSUPPORTED},
    {"UncachedAndWriteBackIsUncached", {0x100000, 0x1000, EFI_MEMORY_UC | EFI_MEMORY_WB}, EFI_SUCCESS},
    {"WriteCombiningAboveOneMegabyte", {0xFF000, 0x2000, EFI_MEMORY_WC}, EFI_UNSUPPORTED},
    {"WriteBackAndWriteCombiningIsWriteCombining",
     {0x200000000ULL, 0x1000, EFI_MEMORY_WB | EFI_MEMORY_WC},
     EFI_UNSUPPORTED},
    {"WriteProtectBelowOneMegabyte", {0xE0000, 0x8000, EFI_MEMORY_WP}, EFI_SUCCESS},
    {"OffASixtyFourKilobyteByte", {0x1000, 0x1000, EFI_MEMORY_UC}, EFI_ACCESS_DENIED},
    {"OffASixteenKilobyteByte", {0x9F000, 0x1000, EFI_MEMORY_UC}, EFI_ACCESS_DENIED},
    {"AcrossOneMegabyteFromAByte", {0xFF000, 0x2000, EFI_MEMORY_WB}, EFI_SUCCESS},
    {"EndOffAByte", {0x70000, 0x12000, EFI_MEMORY_UC}, EFI_ACCESS_DENIED},
};

INSTANTIATE_TEST_SUITE_P(Cases, MtrrOracleStatus, testing::ValuesIn(kStatuses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MtrrOracle, IntendedMapTakesEachRequestByItsMeaning) {
  IntendedMap m(State({{0, 4 * kGb, kWriteBack}}));
  m.Set(2 * kGb, 3 * kGb, kUncached);
  m.Set(0xC0000, 0xC8000, kWriteProtected);
  EXPECT_EQ(m.UniformType(2 * kGb, 3 * kGb), kUncached);
  EXPECT_EQ(m.UniformType(kGb, 2 * kGb), kWriteBack);
  // The range spans WB [1G, 2G) and UC [2G, 3G), so there is no single type to return.
  EXPECT_FALSE(m.UniformType(kGb, 3 * kGb).has_value());
  m.Set(2 * kGb, 3 * kGb, kWriteBack);
  EXPECT_EQ(m.UniformType(0x100000, 4 * kGb), kWriteBack);
  EXPECT_EQ(m.UniformType(0xC0000, 0xC8000), kWriteProtected);
  // Memory above the pair keeps the default type up to the address width, and none of the calls to
  // Set may disturb it.
  EXPECT_EQ(m.runs().back(), (TypeRun{4 * kGb, 1ULL << kWidth, kUncached}));
}

}  // namespace
}  // namespace mtrr_oracle
