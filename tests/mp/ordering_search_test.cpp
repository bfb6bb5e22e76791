// The driver as built against the seed search that finds the open ordering
// at the end of a procedure when the park's two halves are swapped (the
// canary park_ordering links that swap): the same boards and seeds find
// nothing here.
#include <gtest/gtest.h>

#include "tests/mp/ordering_search.h"

namespace {

using namespace mp_services_test;

TEST(OrderingSearch, TheDriverAsBuiltSurvivesEverySeedOfTheCanarysSearch) {
  for (int processors : {2, 4}) {
    OrderingSearch search;
    search.processors = processors;
    const auto finding = FirstBreakingSeed(search);
    EXPECT_FALSE(finding.has_value())
        << processors << " processors, seed " << finding->seed << ": " << finding->what;
  }
}

}  // namespace
