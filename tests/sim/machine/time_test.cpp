// Virtual time: a delay costs exactly what it says, the TSC is virtual time
// times the board's frequency, and TSC polling overshoots by a bounded step.
#include <gtest/gtest.h>

#include "machine_fixtures.h"

namespace {

using testing_support::Processors;

struct TscCase {
  uint64_t tscHz;
  uint64_t delayUs;
  uint64_t expectedTicks;
};

class DelayBracketedTsc : public ::testing::TestWithParam<TscCase> {};

TEST_P(DelayBracketedTsc, DifferenceIsExact) {
  const TscCase c = GetParam();
  sim::MachineConfig config = Processors({0});
  config.timing.tscHz = c.tscHz;
  sim::Machine machine(config);
  uint64_t ticks = 0;
  auto result = machine.Run([&] {
    cpu::Out8(chipset::port::kPostCode, 1);  // some cost before, so the start is not time 0
    const uint64_t start = cpu::ReadTsc();
    sim::Machine::Current().Delay(c.delayUs);
    ticks = cpu::ReadTsc() - start;
  });
  ASSERT_EQ(result.end, sim::RunEnd::kCompleted) << (result.fault ? result.fault->detail : "");
  EXPECT_EQ(ticks, c.expectedTicks);
}

INSTANTIATE_TEST_SUITE_P(Boards, DelayBracketedTsc,
                         ::testing::Values(TscCase{3'000'000'000, 3000, 9'000'000},
                                           TscCase{2'000'000'000, 1, 2000},
                                           TscCase{3'500'000'000, 10'000, 35'000'000}));

TEST(TscPolling, WaitEndsWithinOneEighthOverTheTarget) {
  sim::MachineConfig config = Processors({0});
  config.timing.tscHz = 3'000'000'000;
  sim::Machine machine(config);
  const uint64_t waitTicks = 7'500'000'000;  // 2.5 s at 3 GHz
  uint64_t held = 0;
  uint64_t polls = 0;
  auto result = machine.Run([&] {
    const uint64_t start = cpu::ReadTsc();
    uint64_t now = start;
    while (now - start < waitTicks) {
      cpu::Pause();
      now = cpu::ReadTsc();
      ++polls;
    }
    held = now - start;
  });
  ASSERT_EQ(result.end, sim::RunEnd::kCompleted);
  EXPECT_GE(held, waitTicks);
  EXPECT_LE(held, waitTicks + waitTicks / 8);
  // Growing steps: a 2.5 s wait must not take millions of host iterations.
  EXPECT_LT(polls, 1000u);
}

TEST(VirtualTime, TimeLimitEndsARunThatNeverFinishes) {
  sim::MachineConfig config = Processors({0});
  config.timing.timeLimitPs = 1'000'000'000;  // 1 ms
  sim::Machine machine(config);
  auto result = machine.Run([] {
    for (;;) sim::Machine::Current().Delay(100);
  });
  EXPECT_EQ(result.end, sim::RunEnd::kTimeLimit);
  EXPECT_NE(result.waits.find("cpu0"), std::string::npos);
}

}  // namespace
