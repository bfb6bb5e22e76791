// The memory-typing decoder against hand-built register values: E and FE,
// fixed bytes below 1 MB, pair matching over the address width, the overlap
// rules, the default type, write-back to TOM2, and the merged runs.
#include "sim/cpu/mtrr_decode.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace sim::mtrr;

constexpr uint64_t kGb = 1ULL << 30;
constexpr uint64_t kMb = 1ULL << 20;
constexpr uint64_t kTb = 1ULL << 40;
constexpr unsigned kWidth = 48;
constexpr uint64_t kEnabledUc = 1ULL << kDefEnableBit | 1ULL << kDefFixedEnableBit;
constexpr uint64_t kAllWriteBack = 0x0606060606060606ULL;
// Bits 21 and 22 together make memory from 4 GB up to TOM2 write-back. Two cases below set just
// one of them and expect no effect.
constexpr uint64_t kSyscfgTom2Wb = 1ULL << kSyscfgTom2EnBit | 1ULL << kSyscfgTom2ForceWbBit;

// Builds the mask for a block whose size is a power of two, with `width` below 64. For 2 GB,
// ~(size - 1) clears the low 31 bits, the width cuts off the top and the valid bit is added:
// 0xFFFF80000800 for 48 bits, 0xFF80000800 for 40. The page term keeps the low 12 bits clear for
// the valid bit.
uint64_t MaskOf(uint64_t size, unsigned width = kWidth) {
  return (~(size - 1) & ((1ULL << width) - 1) & ~(kPageSize - 1)) | kMaskValid;
}

// Fills the pairs from slot 0 in the order given. The base must be page aligned, because the type
// is ORed into its low bits.
MtrrRegisters Layout(std::initializer_list<std::tuple<uint64_t, uint64_t, uint8_t>> pairs,
                     uint64_t defType = kEnabledUc) {
  MtrrRegisters r;
  r.addressWidth = kWidth;
  r.defType = defType;
  // Makes all memory below 1 MB write-back while fixed ranges are enabled, so a test sets only the
  // bytes it is about.
  for (uint64_t& f : r.fixed) f = kAllWriteBack;
  uint32_t i = 0;
  for (const auto& [base, size, type] : pairs) {
    r.base[i] = base | type;
    r.mask[i] = MaskOf(size);
    ++i;
  }
  return r;
}

struct PointCase {
  const char* name;
  std::function<MtrrRegisters()> layout;
  uint64_t address;
  uint8_t type;
};

class TypeAtPoint : public testing::TestWithParam<PointCase> {};

// Compares names so that a failure prints a type, not a number. The std::string on one side makes
// this a comparison of text.
TEST_P(TypeAtPoint, IsWhatTheHardwareApplies) {
  EXPECT_EQ(TypeName(TypeAt(GetParam().layout(), GetParam().address)),
            std::string(TypeName(GetParam().type)));
}

MtrrRegisters FixedBytes() {
  MtrrRegisters r = Layout({{0, 4 * kGb, kWriteBack}});
  // Each byte of this register covers 64 KB, so byte 6 starts at 0x60000 and byte 7 at 0x70000.
  // The fixed bytes not set in these three registers become 0, which is UC.
  r.fixed[0] = 0x0005000000000000ULL | 0x1E00000000000000ULL;  // byte 6 WP, byte 7 WB with routing bits
  r.fixed[1] = 0x0400000000000000ULL;                          // byte 7 (0x9C000) WT
  r.fixed[10] = 0x0100000000000000ULL;                         // byte 7 (0xFF000) WC
  return r;
}

// An uncached pair over 5 to 6 GB, with TOM2 at 8 GB and default type UC. Whatever is write-back
// above 4 GB can therefore come only from the TOM2 rule.
MtrrRegisters Tom2(uint64_t syscfg) {
  MtrrRegisters r = Layout({{5 * kGb, kGb, kUncached}});
  r.syscfg = syscfg;
  r.tom2 = 8 * kGb;
  return r;
}

const PointCase kPoints[] = {
    {"MtrrsOffIsUncachedEverywhere",
     [] {
       return Layout({{0, 4 * kGb, kWriteBack}}, 0);
     },
     0x1000, kUncached},
    {"MtrrsOffIgnoresTheDefaultType", [] { return Layout({}, kWriteBack); }, 8 * kGb, kUncached},
    {"FixedByteBelowOneMegabyte", FixedBytes, 0x60000, kWriteProtected},
    {"FixedByteTypeIgnoresRoutingBits", FixedBytes, 0x70000, kWriteBack},
    {"SixteenKilobyteByte", FixedBytes, 0x9C000, kWriteThrough},
    {"LastFourKilobyteByte", FixedBytes, 0xFF000, kWriteCombining},
    {"FixedOffLeavesLowMemoryToThePairs",
     [] {
       MtrrRegisters r = FixedBytes();
       // Drops the fixed-range enable bit. Address 0x60000 is WP in the fixed bytes, so WB shows
       // that the pair decided.
       r.defType = 1ULL << kDefEnableBit;
       return r;
     },
     0x60000, kWriteBack},
    {"PairAboveOneMegabyte", FixedBytes, kMb, kWriteBack},
    {"NoPairIsTheDefault",
     [] {
       // The pair covers 0 up to but not including 1 GB, so the address tested is the first one
       // outside it.
       return Layout({{0, kGb, kWriteBack}});
     },
     kGb, kUncached},
    {"DefaultWriteBack", [] { return Layout({}, kEnabledUc | kWriteBack); }, 3 * kGb, kWriteBack},
    {"UncachedOverWriteBack",
     [] {
       return Layout({{0, 32 * kGb, kWriteBack}, {23 * kGb, kGb, kUncached}});
     },
     23 * kGb + 0x1000, kUncached},
    {"WriteThroughOverWriteBack",
     [] {
       return Layout({{0, 4 * kGb, kWriteBack}, {kGb, kGb, kWriteThrough}});
     },
     kGb, kWriteThrough},
    {"WriteCombiningWithWriteBackIsUndefined",
     [] {
       // WC over WB has no defined result, so the decoder must say so instead of picking either
       // type.
       return Layout({{0, 4 * kGb, kWriteBack}, {kGb, kGb, kWriteCombining}});
     },
     kGb, kUndefinedType},
    {"UncachedWinsOverEveryOther",
     [] {
       return Layout({{0, 4 * kGb, kWriteCombining}, {kGb, kGb, kUncached}});
     },
     kGb, kUncached},
    {"SameTypeTwiceIsThatType",
     [] {
       return Layout({{0, 4 * kGb, kWriteThrough}, {kGb, kGb, kWriteThrough}});
     },
     kGb, kWriteThrough},
    {"Tom2WriteBackWithoutAPair", [] { return Tom2(kSyscfgTom2Wb); }, 4 * kGb, kWriteBack},
    {"Tom2UncachedPairStillWins", [] { return Tom2(kSyscfgTom2Wb); }, 5 * kGb, kUncached},
    {"Tom2EndsAtTom2", [] { return Tom2(kSyscfgTom2Wb); }, 8 * kGb, kUncached},
    {"Tom2NotBelowFourGigabytes", [] { return Tom2(kSyscfgTom2Wb); }, 3 * kGb, kUncached},
    {"Tom2NeedsBit21", [] { return Tom2(1ULL << kSyscfgTom2ForceWbBit); }, 4 * kGb, kUncached},
    {"Tom2NeedsBit22", [] { return Tom2(1ULL << kSyscfgTom2EnBit); }, 4 * kGb, kUncached},
    // A mask formed over 40 bits on a 48-bit processor leaves bits 40-47
    // out of the match: the block repeats every terabyte.
    {"FortyBitMaskRepeatsEveryTerabyte",
     [] {
       MtrrRegisters r = Layout({});
       r.base[0] = kWriteBack;
       // The address is 3 TB + 1 GB. The 3 TB part lies in bits 40 and 41, which this mask does
       // not compare, and 1 GB is inside the 2 GB block, so it matches.
       r.mask[0] = MaskOf(2 * kGb, 40);
       return r;
     },
     3 * kTb + kGb, kWriteBack},
    {"FullWidthMaskDoesNotRepeat",
     [] {
       // The same address with bits 40 to 47 compared: they are not 0 as in the base, so the
       // default type applies.
       return Layout({{0, 2 * kGb, kWriteBack}});
     },
     3 * kTb + kGb, kUncached},
};

INSTANTIATE_TEST_SUITE_P(Cases, TypeAtPoint, testing::ValuesIn(kPoints),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs of one type join even where their source changes: the one from 0xC0000 to 23 GB starts in
// the fixed bytes and goes on in the first pair. The highest mapped address is the end of the
// pairs, not of the address space.
TEST(EffectiveMap, MergesRunsBetweenBoundaries) {
  MtrrRegisters r = Layout({{0, 32 * kGb, kWriteBack}, {23 * kGb, kGb, kUncached}});
  r.fixed[2] = 0;  // 0xA0000-0xBFFFF UC
  const EffectiveMap map = Effective(r, AddressLimit(r));
  const std::vector<TypeRun> expected = {
      {0, 0xA0000, kWriteBack},         {0xA0000, 0xC0000, kUncached},
      {0xC0000, 23 * kGb, kWriteBack},  {23 * kGb, 24 * kGb, kUncached},
      {24 * kGb, 32 * kGb, kWriteBack}, {32 * kGb, 1ULL << kWidth, kUncached}};
  EXPECT_EQ(map.runs, expected);
  EXPECT_FALSE(map.truncated);
  EXPECT_EQ(HighestMappedAddress(r), 32 * kGb);
}

TEST(EffectiveMap, RepeatingPairIsPlacedAtEveryMatch) {
  MtrrRegisters r = Layout({});
  r.base[0] = kWriteBack;
  r.mask[0] = MaskOf(2 * kGb, 40);
  const std::vector<VariablePair> pairs = ValidPairs(r);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_FALSE(pairs[0].contiguous);
  // Bits 40 to 47 are not compared, which gives 2^8 = 256 copies of the 2 GB block, one per
  // terabyte.
  EXPECT_EQ(pairs[0].blocks, 256u);
  EXPECT_EQ(pairs[0].size, 2 * kGb);
  const EffectiveMap map = Effective(r, AddressLimit(r));
  // Each copy gives a WB run and the UC gap after it, so runs[2] is the copy at 1 TB. The last
  // copy begins at 255 TB.
  EXPECT_EQ(map.runs.size(), 2u * 256u);
  EXPECT_EQ(map.runs[2], (TypeRun{kTb, kTb + 2 * kGb, kWriteBack}));
  EXPECT_EQ(HighestMappedAddress(r), 255 * kTb + 2 * kGb);
}

TEST(EffectiveMap, AMaskWithManyHolesIsTruncated) {
  MtrrRegisters r = Layout({});
  r.base[0] = kWriteBack;
  // Only bit 12 is compared, so pages with that bit clear match, far too many over 48 bits to
  // list. The page at 1 MB matches and joins the write-back fixed bytes below it, which is why the
  // first run ends one page above 1 MB.
  r.mask[0] = kPageSize | kMaskValid;  // every other 4 KB page
  const EffectiveMap map = Effective(r, AddressLimit(r));
  EXPECT_TRUE(map.truncated);
  EXPECT_EQ(map.runs.front(), (TypeRun{0, kFixedRangesEnd + kPageSize, kWriteBack}));
  EXPECT_EQ(map.runs[1], (TypeRun{kFixedRangesEnd + kPageSize, kFixedRangesEnd + 2 * kPageSize, kUncached}));
}

TEST(FixedRanges, MergesEqualBytesAndShowsRoutingBits) {
  MtrrRegisters r = Layout({});
  // Layout sets these bytes to WB; they are cleared so that only the bytes set below differ from
  // UC.
  for (uint64_t& f : r.fixed) f = 0;
  r.fixed[0] = 0x1E1E1E1E1E1E1E1EULL;
  r.fixed[1] = 0x000000000000001EULL;  // 0x80000-0x83FFF WB with routing, the rest UC
  const std::vector<FixedRange> ranges = FixedRanges(r);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].base, 0u);
  // The range crosses from the 64 KB bytes of the first register into the first 16 KB byte of the
  // second: 0x80000 + 0x4000. The remaining UC bytes form a single range up to 1 MB.
  EXPECT_EQ(ranges[0].end, 0x84000u);
  EXPECT_EQ(ranges[0].type, kWriteBack);
  EXPECT_TRUE(ranges[0].readMemory && ranges[0].writeMemory);
  EXPECT_EQ(ranges[1].end, kFixedRangesEnd);
  EXPECT_FALSE(ranges[1].readMemory || ranges[1].writeMemory);
}

}  // namespace
