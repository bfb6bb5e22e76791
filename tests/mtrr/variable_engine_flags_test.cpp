// When the variable-range layout calls for a commit: every emission marks
// the image changed, an unused valid descriptor is invalidated and marks
// it, an invalid one beyond the layout is left alone.
#include <gtest/gtest.h>

#include "mtrr/mtrr_image.h"
#include "mtrr/variable_mtrr_engine.h"
#include "platform/efi/status.h"
#include "sim/memory/image_reload.h"
#include "tests/mtrr/variable_engine_oracle.h"

namespace mtrr_test {
namespace {

constexpr uint64_t G = kGb;

class VariableEngineFlags : public ::testing::Test {
 protected:
  void SetUp() override { sim::RestoreDriverData(); }
};

TEST_F(VariableEngineFlags, SameLayoutStillMarksChanged) {
  LoadImage({{0, 2 * G, kWb}}, Facts{});
  ASSERT_EQ(LayOutVariableMtrrs(0, 2 * G, kWb), EFI_SUCCESS);
  EXPECT_EQ(ImagePairs(), (Layout{{0, 2 * G, kWb}}));
  EXPECT_EQ(mMtrrsChanged, 1);
}

TEST_F(VariableEngineFlags, UnusedValidDescriptorIsInvalidated) {
  LoadImage({}, Facts{});
  mVariableMtrrs[3] = {4 * G, 5 * G, kUc, 1};  // uncached memory needs no pair here
  ASSERT_EQ(LayOutVariableMtrrs(G, 2 * G, kUc), EFI_SUCCESS);
  EXPECT_EQ(mVariableMtrrs[3].Valid, 0);
  EXPECT_EQ(mMtrrsChanged, 1);
}

TEST_F(VariableEngineFlags, NothingToEmitNothingChanged) {
  LoadImage({}, Facts{});
  mVariableMtrrs[6] = {8 * G, 9 * G, kWb, 0};  // an unused pair's stale fields
  ASSERT_EQ(LayOutVariableMtrrs(G, 2 * G, kUc), EFI_SUCCESS);
  EXPECT_EQ(mMtrrsChanged, 0);
  EXPECT_EQ(mVariableMtrrs[6].Base, 8 * G);
  EXPECT_EQ(mVariableMtrrs[6].Valid, 0);
}

TEST_F(VariableEngineFlags, DescriptorsBeyondTheLayoutAreCleared) {
  LoadImage({{0, G, kWb}, {G, 2 * G, kWb}, {2 * G, 3 * G, kWb}, {3 * G, 4 * G, kWb}}, Facts{});
  ASSERT_EQ(LayOutVariableMtrrs(0, 4 * G, kWb), EFI_SUCCESS);
  EXPECT_EQ(ImagePairs(), (Layout{{0, 4 * G, kWb}}));
}

}  // namespace
}  // namespace mtrr_test
