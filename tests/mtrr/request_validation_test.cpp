// SetMemoryAttributes' answers on four processors started by the driver:
// the refusals of the range and the attributes, the engines' refusals, and
// for every refused request that no processor's MTRRs were written; the
// mapping from attribute bits to the memory type a fixed-range byte gets on
// every processor.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mtrr/memory_attributes.h"
#include "platform/efi/memory.h"
#include "tests/mtrr/commit_rig.h"

namespace mtrr_test {
namespace {

constexpr uint64_t kTb = 0x10000000000ULL;
constexpr uint64_t kGb = 0x40000000ULL;

struct RefusalCase {
  const char* name;
  uint64_t base;
  uint64_t length;
  uint64_t attributes;
  EFI_STATUS status;
  uint8_t addressBits = 48;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class RequestRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The status, and not one MTRR write on any processor.
TEST_P(RequestRefusal, AnswersItsStatusAndWritesNoMtrrAnywhere) {
  const RefusalCase& c = GetParam();
  CommitRig rig(RigOptions{{0, 1, 2, 3}, c.addressBits, true});
  std::vector<std::map<uint32_t, uint64_t>> before;
  for (int p = 0; p < 4; ++p) before.push_back(rig.MtrrState(p));
  EXPECT_EQ(rig.Request(c.base, c.length, c.attributes), c.status);
  EXPECT_TRUE(rig.MtrrWrites().empty()) << rig.MtrrWrites().size() << " MTRR writes";
  for (int p = 0; p < 4; ++p) EXPECT_EQ(rig.MtrrState(p), before[p]) << "processor " << p;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestRefusal,
    ::testing::Values(
        RefusalCase{"LengthZero", 0x100000, 0, EFI_MEMORY_WB, EFI_UNSUPPORTED},
        RefusalCase{"BaseNotPageAligned", 0x1800, 0x1000, EFI_MEMORY_WB, EFI_UNSUPPORTED},
        RefusalCase{"LengthNotPageMultiple", 0x100000, 0x1800, EFI_MEMORY_WB, EFI_UNSUPPORTED},
        RefusalCase{"EndAboveTheRequestLimit", kTb - 0x1000, 0x2000, EFI_MEMORY_WB, EFI_UNSUPPORTED},
        RefusalCase{"EndWraps", 0xFFFFFFFFFFFFF000ULL, 0x2000, EFI_MEMORY_UC, EFI_UNSUPPORTED},
        RefusalCase{"NoTypeBit", 0x100000, 0x100000, EFI_MEMORY_UCE, EFI_UNSUPPORTED},
        RefusalCase{"OnlyIgnoredBits", 0x100000, 0x100000, EFI_MEMORY_RUNTIME | EFI_MEMORY_XP,
                    EFI_UNSUPPORTED},
        RefusalCase{"WriteCombiningAcross1Mb", 0xFF000, 0x2000, EFI_MEMORY_WC, EFI_UNSUPPORTED},
        RefusalCase{"WriteThroughAbove1Mb", 0x100000, 0x100000, EFI_MEMORY_WT, EFI_UNSUPPORTED},
        RefusalCase{"WriteProtectedAbove1Mb", 0x200000, 0x1000, EFI_MEMORY_WP, EFI_UNSUPPORTED},
        // The processor's physical addresses end below the request limit.
        RefusalCase{"EndAboveA36BitProcessor", 64 * kGb, 0x1000, EFI_MEMORY_WB, EFI_UNSUPPORTED, 36},
        RefusalCase{"FixedByteBoundaryMissed", 0x1000, 0x1000, EFI_MEMORY_UC, EFI_ACCESS_DENIED},
        RefusalCase{"FixedEndOff16KbBoundary", 0x9C000, 0x3000, EFI_MEMORY_WB, EFI_ACCESS_DENIED},
        RefusalCase{"NinthPairNeeded", 0x101000, 0x1FF000, EFI_MEMORY_WB, EFI_OUT_OF_RESOURCES}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// UC over [1 MB, 2 MB) is handed on as [0, 2 MB); cut out of a WB pair
// [0, 2 GB) that every processor starts with, it leaves [2 MB, 2 GB),
// which takes ten blocks.
TEST(RequestRefusalOverPair, UcHoleInAWriteBackPairThatNeedsTenBlocksWritesNothing) {
  CommitRig rig(RigOptions{{0, 1, 2, 3}, 48, true});
  rig.DefineOnAll(0x200, mtrr::kTypeWriteBack);
  rig.DefineOnAll(0x201, 0xFFFF80000800ULL);
  std::vector<std::map<uint32_t, uint64_t>> before;
  for (int p = 0; p < 4; ++p) before.push_back(rig.MtrrState(p));
  EXPECT_EQ(rig.Request(0x100000, 0x100000, EFI_MEMORY_UC), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(rig.MtrrWrites().empty());
  for (int p = 0; p < 4; ++p) EXPECT_EQ(rig.MtrrState(p), before[p]) << "processor " << p;
}

// A range that ends exactly at the request limit is accepted: one WB pair
// of 512 GB on every processor.
TEST(RequestLimit, EndingExactlyAtTheLimitIsAccepted) {
  CommitRig rig;
  EXPECT_EQ(rig.Request(kTb / 2, kTb / 2, EFI_MEMORY_WB), EFI_SUCCESS);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(rig.Msr(p, 0x200), (kTb / 2) | mtrr::kTypeWriteBack) << p;
    EXPECT_EQ(rig.Msr(p, 0x201), 0xFF8000000800ULL) << p;
  }
}

// Attribute bits to the type of the fixed-range byte at 0xC0000 (MSR
// 0x268, byte 0): the first of UC, WC, WT, WB, WP that is set decides, and
// every other bit is ignored.
struct MappingCase {
  const char* name;
  uint64_t attributes;
  uint8_t type;
};
void PrintTo(const MappingCase& c, std::ostream* os) {
  *os << c.name;
}

class RequestMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(RequestMapping, FirstTypeBitDecidesOnEveryProcessor) {
  const MappingCase& c = GetParam();
  CommitRig rig;
  // Routing bits on one AP only; the others have none.
  rig.Define(3, msr::kMtrrFix4kC0000, 0x1D1D1D1D1D1D1D1DULL);
  std::vector<uint64_t> before;
  for (int p = 0; p < 4; ++p) before.push_back(rig.Msr(p, msr::kMtrrFix4kC0000));
  EXPECT_EQ(rig.Request(0xC0000, 0x1000, c.attributes), EFI_SUCCESS);
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE("processor " + std::to_string(p));
    const uint64_t after = rig.Msr(p, msr::kMtrrFix4kC0000);
    EXPECT_EQ(after & mtrr::kFixedByteTypeMask, c.type);
    EXPECT_EQ(after & mtrr::kFixedByteRoutingMask, before[p] & mtrr::kFixedByteRoutingMask);
    EXPECT_EQ(after & ~uint64_t{mtrr::kFixedByteMask}, before[p] & ~uint64_t{mtrr::kFixedByteMask});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, RequestMapping,
    ::testing::Values(
        MappingCase{"Uncached", EFI_MEMORY_UC, mtrr::kTypeUncached},
        MappingCase{"WriteCombining", EFI_MEMORY_WC, mtrr::kTypeWriteCombining},
        MappingCase{"WriteThrough", EFI_MEMORY_WT, mtrr::kTypeWriteThrough},
        MappingCase{"WriteBack", EFI_MEMORY_WB, mtrr::kTypeWriteBack},
        MappingCase{"WriteProtected", EFI_MEMORY_WP, mtrr::kTypeWriteProtected},
        MappingCase{"UncachedBeforeWriteBack", EFI_MEMORY_UC | EFI_MEMORY_WB, mtrr::kTypeUncached},
        MappingCase{"WriteBackBeforeWriteProtected", EFI_MEMORY_WB | EFI_MEMORY_WP, mtrr::kTypeWriteBack},
        MappingCase{"WriteCombiningBeforeWriteThrough", EFI_MEMORY_WC | EFI_MEMORY_WT,
                    mtrr::kTypeWriteCombining},
        MappingCase{"WriteThroughBeforeWriteProtected", EFI_MEMORY_WT | EFI_MEMORY_WP,
                    mtrr::kTypeWriteThrough},
        MappingCase{"OtherBitsIgnored", EFI_MEMORY_RUNTIME | EFI_MEMORY_UCE | EFI_MEMORY_WB,
                    mtrr::kTypeWriteBack}),
    [](const ::testing::TestParamInfo<MappingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mtrr_test
