// The image as ReadMtrrState loads it from a simulated processor's pairs:
// each valid pair is the block the hardware matches first, whatever mask
// width and base bits an earlier stage left.
#include <gtest/gtest.h>

#include "mtrr/mtrr_image.h"
#include "tests/mtrr/commit_rig.h"

namespace mtrr_test {
namespace {

constexpr uint64_t kGb = 0x40000000ULL;
constexpr uint64_t kValid = 0x800;  // the mask MSR's valid bit

struct DecodeCase {
  const char* name;
  uint8_t addressBits;
  uint64_t baseMsr, maskMsr;
  bool valid;
  uint64_t base, end;
  uint8_t type;
};
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class PairDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PairDecoding, ThePairIsTheBlockTheHardwareMatchesFirst) {
  const DecodeCase& c = GetParam();
  CommitRig rig(RigOptions{{0}, c.addressBits, false});
  rig.Define(0, mtrr::kVariableMtrrFirstBase, c.baseMsr);
  rig.Define(0, mtrr::kVariableMtrrFirstBase + 1, c.maskMsr);
  rig.OnBspAlone([] { ReadMtrrState(); });
  const VARIABLE_MTRR_DESCRIPTOR& d = mVariableMtrrs[0];
  ASSERT_EQ(d.Valid, c.valid ? 1 : 0);
  if (!c.valid) return;
  EXPECT_EQ(d.Base, c.base);
  EXPECT_EQ(d.End, c.end);
  EXPECT_EQ(d.Type, c.type);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, PairDecoding,
    ::testing::Values(DecodeCase{"mask_over_the_width", 48, 0x80000006, 0xFFFF80000000 | kValid, true,
                                 2 * kGb, 4 * kGb, mtrr::kTypeWriteBack},
                      // A 2 GB mask formed over 40 bits on a 48-bit processor: the block
                      // repeats every terabyte; its first occurrence is [0, 2 GB).
                      DecodeCase{"mask_over_forty_bits_on_a_wider_processor", 48, 0x6, 0xFF80000000 | kValid,
                                 true, 0, 2 * kGb, mtrr::kTypeWriteBack},
                      // Base bits below the block's size take no part in the match.
                      DecodeCase{"base_bits_below_the_block", 48, 0x10000006, 0xFFFFC0000000 | kValid, true,
                                 0, kGb, mtrr::kTypeWriteBack},
                      DecodeCase{"one_page", 48, 0x12345000, 0xFFFFFFFFF000 | kValid, true, 0x12345000,
                                 0x12346000, mtrr::kTypeUncached},
                      // A valid mask with no address bit matches every address.
                      DecodeCase{"no_mask_bit", 40, 0x0, kValid, true, 0, uint64_t{1} << 40,
                                 mtrr::kTypeUncached},
                      DecodeCase{"write_through_reads_as_uncached", 40, 0x40000004, 0xFFC0000000 | kValid,
                                 true, kGb, 2 * kGb, mtrr::kTypeUncached},
                      DecodeCase{"invalid", 48, 0x6, 0xFFFF80000000, false, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mtrr_test
