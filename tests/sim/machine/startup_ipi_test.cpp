// INIT and start-up IPIs as the hardware defines them: only the first
// start-up IPI after INIT starts a processor (later ones are counted), a
// processor that does not answer stays put, one that answers late starts
// late, INIT in the middle of a procedure abandons its context (the
// sender's own too when the shorthand includes it). The
// started processors run real-mode code from vector x 0x1000 in the emulator.
#include <gtest/gtest.h>

#include "machine_fixtures.h"

namespace {

using namespace testing_support;

// One wake run with three APs. Entry i of both vectors belongs to processor i + 1, as processor 0
// is the sender; the test indexes lateUs by the size of answers, so the two must be equally long.
struct WakeCase {
  const char* name;
  std::vector<bool> answers;     // per AP
  std::vector<uint64_t> lateUs;  // per AP: start-up delay
  uint32_t expectedStarted;
};

class WakeAll : public ::testing::TestWithParam<WakeCase> {};

// INIT, 10 ms, start-up, 200 us, start-up: the classic wake sequence.
void WakeSequence() {
  SendInit();
  sim::Machine::Current().Delay(10'000);
  SendStartup(kStartupVector);
  // The 150 us and 300 us cases fall on either side of this gap: one late processor begins before
  // the second start-up IPI, the other only after it.
  sim::Machine::Current().Delay(200);
  SendStartup(kStartupVector);
}

// Sets up the APs from the case, sends the wake sequence from the BSP and counts starts through
// the counter that the real-mode code increments. The code page and the zeroed counter must be in
// place before the first start-up IPI.
TEST_P(WakeAll, FirstStartupOnlyAndEveryStartedProcessorCounts) {
  const WakeCase& c = GetParam();
  sim::MachineConfig config = Processors({0, 1, 2, 3});
  for (size_t i = 0; i < c.answers.size(); ++i) {
    config.processors[i + 1].answers = c.answers[i];
    // Microseconds to picoseconds: 300 us becomes 300,000,000 ps.
    config.processors[i + 1].sipiDelayPs = c.lateUs[i] * 1'000'000;
  }
  sim::Machine machine(config);
  uint32_t started = 0;
  auto result = machine.Run([&] {
    cpu::CopyToPhysical(kStartupPage, kCountAndHalt, sizeof kCountAndHalt);
    cpu::WritePhysical32(kCounter, 0);
    WakeSequence();
    while (cpu::ReadPhysical8(kCounter) < c.expectedStarted) cpu::Pause();
    // The loop above proves only that at least expectedStarted arrived. A surplus start, such as a
    // third in the "one silent" case, gets 5 ms to show up in the count.
    sim::Machine::Current().Delay(5'000);  // nobody else arrives later
    started = cpu::ReadPhysical8(kCounter);
  });
  ASSERT_EQ(result.end, sim::RunEnd::kCompleted)
      << (result.fault ? result.fault->detail : "") << result.waits;
  EXPECT_EQ(started, c.expectedStarted);
  for (size_t i = 0; i < c.answers.size(); ++i) {
    const sim::Processor& ap = machine.processor(static_cast<int>(i + 1));
    if (c.answers[i]) {
      EXPECT_EQ(ap.state, sim::RunState::kHalted) << "AP " << i + 1;
      // Holds for the 300 us case too: the second IPI comes while that start is still pending, and
      // must neither replace it nor start the processor twice.
      EXPECT_EQ(ap.ignoredSipis, 1u) << "the second start-up IPI is ignored";
      // Clocks are in picoseconds. A start 300 us late cannot have halted before 10,000 + 300 us,
      // which is 10,300,000,000 ps.
      EXPECT_GE(ap.clock, (10'000 + c.lateUs[i]) * 1'000'000ull);
    } else {
      EXPECT_EQ(ap.state, sim::RunState::kNotAnswering);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WakeAll,
    ::testing::Values(WakeCase{"all", {true, true, true}, {0, 0, 0}, 3},
                      WakeCase{"one silent", {true, false, true}, {0, 0, 0}, 2},
                      WakeCase{"one late past the second IPI", {true, true, true}, {0, 300, 0}, 3},
                      WakeCase{"one late before the second IPI", {true, true, true}, {150, 0, 0}, 3}),
    [](const auto& info) {
      std::string n = info.param.name;
      // GoogleTest allows only letters, digits and underscores here, so "one silent" becomes
      // "one_silent". The cast matters because isalnum is undefined for negative char values.
      for (auto& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

// Shared by both Init tests below, so each one zeroes it before its run.
constinit volatile uint32_t gProgress = 0;

TEST(Init, MidProcedureAbandonsTheContextAndKeepsMsrs) {
  sim::MachineConfig config = Processors({0, 4});
  sim::Machine machine(config);
  constexpr uint32_t kMsr = 0xC0010058;
  machine.processor(1).msrs.Define(kMsr, 0);
  gProgress = 0;
  bool apReturned = false;
  machine.Spawn(1, [&] {
    cpu::WriteMsr(kMsr, 0x55);
    cpu::WriteCr4(0x20);
    // Far more rounds than the 10 the sender waits for, so INIT lands inside the loop and
    // apReturned can stay false only if the procedure was cut off.
    for (int i = 0; i < 1'000'000; ++i) {
      cpu::LockedIncrement32(&gProgress);
      cpu::Pause();
    }
    apReturned = true;
  });
  uint32_t atInit = 0;
  uint32_t later = 0;
  auto result = machine.Run([&] {
    while (cpu::SharedLoad32(&gProgress) < 10) cpu::Pause();
    // The target is named by its APIC ID, 4, although its index in the machine is 1.
    SendInitTo(4);
    // Read after the INIT, not before: increments made between an earlier read and the INIT would
    // look like progress after it.
    atInit = cpu::SharedLoad32(&gProgress);
    sim::Machine::Current().Delay(1'000);
    later = cpu::SharedLoad32(&gProgress);
  });
  ASSERT_EQ(result.end, sim::RunEnd::kCompleted) << result.waits;
  EXPECT_FALSE(apReturned);
  EXPECT_EQ(atInit, later) << "the procedure went on after INIT";
  const sim::Processor& ap = machine.processor(1);
  EXPECT_EQ(ap.state, sim::RunState::kWaitForSipi);
  EXPECT_EQ(ap.system.cr4, 0u) << "INIT clears CR4";
  EXPECT_EQ(ap.msrs.Peek(kMsr).value_or(0), 0x55u) << "INIT keeps the MSRs";
  EXPECT_EQ(ap.context, nullptr);
}

// The all-including-self shorthand INITs the sender as well: its procedure
// ends at the ICR write (the context is abandoned, never resumed), and it
// waits for a start-up IPI with its registers reset and its MSRs kept, as
// every other target does.
TEST(Init, AllIncludingSelfInitsTheSenderToo) {
  sim::Machine machine(Processors({0, 1}));
  constexpr uint32_t kMsr = 0xC0010058;
  machine.bsp().msrs.Define(kMsr, 0);
  gProgress = 0;
  bool apReturned = false;
  machine.Spawn(1, [&] {
    for (int i = 0; i < 1'000'000; ++i) {
      cpu::LockedIncrement32(&gProgress);
      cpu::Pause();
    }
    apReturned = true;
  });
  bool senderWentOn = false;
  auto result = machine.Run([&] {
    cpu::WriteMsr(kMsr, 0x55);
    cpu::WriteCr4(0x20);
    while (cpu::SharedLoad32(&gProgress) < 10) cpu::Pause();
    SendInit(chipset::apic::kShorthandAllIncludingSelf);
    // Follows the ICR write directly, so an INIT that took effect only at a later simulated step,
    // such as the Pause below, would leave this flag set and fail the test.
    senderWentOn = true;
    cpu::Pause();
  });
  // The run counts as completed although neither procedure returned and both processors end up
  // waiting for a start-up IPI.
  ASSERT_EQ(result.end, sim::RunEnd::kCompleted) << result.waits;
  EXPECT_FALSE(senderWentOn) << "the sender's procedure went on after its own INIT";
  EXPECT_FALSE(apReturned);
  for (int i = 0; i < machine.processor_count(); ++i) {
    const sim::Processor& p = machine.processor(i);
    EXPECT_EQ(p.state, sim::RunState::kWaitForSipi) << "cpu" << i;
    EXPECT_EQ(p.context, nullptr) << "cpu" << i;
    EXPECT_EQ(p.system.cr4, 0u) << "cpu" << i << ": INIT clears CR4";
    EXPECT_FALSE(p.system.interruptFlag) << "cpu" << i;
  }
  EXPECT_EQ(machine.bsp().msrs.Peek(kMsr).value_or(0), 0x55u) << "INIT keeps the sender's MSRs";
}

// Each round waits for its own count before the next INIT, which could otherwise cut off a start
// that has not counted yet. Of the six start-up IPIs sent, three start the processor and three are
// ignored.
TEST(Init, StartupAfterInitRunsAgainAndOnlyOnce) {
  sim::Machine machine(Processors({0, 1}));
  auto result = machine.Run([&] {
    cpu::CopyToPhysical(kStartupPage, kCountAndHalt, sizeof kCountAndHalt);
    cpu::WritePhysical32(kCounter, 0);
    for (int round = 1; round <= 3; ++round) {
      SendInit();
      SendStartup(kStartupVector);
      SendStartup(kStartupVector);
      while (cpu::ReadPhysical8(kCounter) < round) cpu::Pause();
    }
  });
  ASSERT_EQ(result.end, sim::RunEnd::kCompleted) << result.waits;
  EXPECT_EQ(machine.low_memory().Read<uint8_t>(kCounter), 3);
  EXPECT_EQ(machine.processor(1).ignoredSipis, 3u);
}

// Two contexts swap processors by passing the same two words in opposite order. Different CR4
// values mark the processors: context A writes 0x2222 on processor 0, resumes on processor 1 and
// reads 0x1111 there.
TEST(Exchange, ContextsMoveAndRegistersStayWithTheirProcessors) {
  sim::Machine machine(Processors({0, 1}));
  static constinit volatile uint64_t gSideA = 0;
  static constinit volatile uint64_t gSideB = 0;
  gSideA = 0;
  gSideB = 0;
  // No processor has index -1, so a step that was never reached fails its check.
  int aBefore = -1, aAfter = -1, bBefore = -1, bAfter = -1;
  uint64_t aCr4After = 0, bCr4After = 0;
  machine.Spawn(1, [&] {
    cpu::WriteCr4(0x1111);
    bBefore = sim::Machine::Current().CurrentProcessor().index();
    cpu::ExchangeExecutionContext(&gSideB, &gSideA);
    bAfter = sim::Machine::Current().CurrentProcessor().index();
    bCr4After = cpu::ReadCr4();
  });
  auto result = machine.Run([&] {
    cpu::WriteCr4(0x2222);
    aBefore = sim::Machine::Current().CurrentProcessor().index();
    cpu::ExchangeExecutionContext(&gSideA, &gSideB);
    aAfter = sim::Machine::Current().CurrentProcessor().index();
    aCr4After = cpu::ReadCr4();
  });
  ASSERT_EQ(result.end, sim::RunEnd::kCompleted) << result.waits;
  EXPECT_EQ(aBefore, 0);
  EXPECT_EQ(aAfter, 1);
  EXPECT_EQ(bBefore, 1);
  EXPECT_EQ(bAfter, 0);
  EXPECT_EQ(aCr4After, 0x1111u) << "context A now sees processor 1's CR4";
  EXPECT_EQ(bCr4After, 0x2222u);
}

}  // namespace
