// The commit barrier canary's search over the real driver: the seeds that
// expose a commit without its second barrier (tests/canaries/commit_barrier)
// find no mixed window when ApplyMtrrs keeps both barriers, every request
// succeeding; the same holds without hold-ups.
#include "tests/mtrr/barrier_search.h"

#include <gtest/gtest.h>

namespace {

TEST(CommitBarrierSearch, BothBarriersLeaveNoMixedWindowOverTheCanarySeeds) {
  for (const bool holdUps : {true, false}) {
    SCOPED_TRACE(holdUps ? "with hold-ups" : "without hold-ups");
    mtrr_test::BarrierSearch search;
    search.holdUps = holdUps;
    search.requireSuccess = true;
    const auto finding = mtrr_test::FirstMixedSeed(search);
    EXPECT_FALSE(finding.has_value()) << "seed " << finding->seed << ": " << finding->what;
  }
}

}  // namespace
