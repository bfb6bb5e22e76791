// The threaded mode with machine code on the processors: emulated locked
// instructions are atomic against native ones, native stores never land
// inside an emulated exchange, an emulated store wakes a native waiter while
// the emulated code goes on spinning, a release store before an emulated
// wait orders data for the native code after it (ThreadSanitizer sees no
// race), a role exchange leaves the former BSP's processor free for its next
// start-up, and a processor that answers late starts late in virtual time,
// as in the deterministic mode.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "sim/exec/sanitizer.h"
#include "tests/sim/machine/test_startup.h"

namespace {

using emu_test::AddressOf;
using namespace testing_support;

constexpr uint64_t kPsPerUs = 1'000'000;
// The deterministic mode is not run under ThreadSanitizer (its fibers'
// stacks do not carry the instrumented emulator).
#ifdef BOOTCPU_TSAN
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

sim::MachineConfig ThreadedPair() {
  sim::MachineConfig config = Processors({0, 1});
  config.threaded = true;
  return config;
}

template <typename T>
volatile T* LowMemoryWord(sim::Machine& machine, uint64_t address) {
  return reinterpret_cast<volatile T*>(machine.low_memory().data() + address);
}

std::string Why(const sim::RunResult& run) {
  return (run.fault ? run.fault->detail + "\n" : std::string()) + run.waits;
}

// Native locked increments on the BSP while the AP's emulated code makes
// its own on the same word: every one counts.
TEST(ThreadedEmulation, EmulatedAndNativeLockedIncrementsKeepAnExactCount) {
  constexpr uint32_t kNativeIncrements = 100'000;
  sim::Machine machine(ThreadedPair());
  volatile uint32_t* count = LowMemoryWord<uint32_t>(machine, EMU_TEST_SPIN_SEEN);
  auto run = machine.Run([&] {
    cpu::WritePhysical32(EMU_TEST_SPIN_SEEN, 0);
    cpu::WritePhysical32(EMU_TEST_SPIN_WORD, 0);
    CopyTestTrampoline(AddressOf(TestIncrementCount));
    StartOthers();
    for (uint32_t i = 0; i < kNativeIncrements; ++i) cpu::LockedIncrement32(count);
    while (cpu::ReadPhysical32(EMU_TEST_SPIN_WORD) != EMU_TEST_SPIN_RELEASE) cpu::Pause();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Why(run);
  EXPECT_EQ(machine.low_memory().Read<uint32_t>(EMU_TEST_SPIN_SEEN), kNativeIncrements + EMU_TEST_INCREMENTS);
}

// The table build's hand-out: the BSP stores the next token whenever the
// word reads 0, the AP's emulated code takes each by exchanging 0 into it.
// A native store between the exchange's load and its store would be
// overwritten: a token lost, and the AP waiting for ever.
TEST(ThreadedEmulation, TokensStoredNativelyAreEachTakenOnceByTheEmulatedExchange) {
  sim::MachineConfig config = ThreadedPair();
  config.timing.timeLimitPs = 50'000 * kPsPerUs;  // a lost token ends the run here
  sim::Machine machine(config);
  auto run = machine.Run([] {
    cpu::WritePhysical64(EMU_TEST_SPIN_WORD, 0);
    cpu::WritePhysical32(EMU_TEST_SPIN_SEEN, 0);
    CopyTestTrampoline(AddressOf(TestTakeTokens));
    StartOthers();
    for (uint64_t token = 1; token <= EMU_TEST_TOKENS; ++token) {
      while (cpu::ReadPhysical64(EMU_TEST_SPIN_WORD) != 0) cpu::Pause();
      cpu::WritePhysical64(EMU_TEST_SPIN_WORD, token);
    }
    while (cpu::ReadPhysical32(EMU_TEST_SPIN_SEEN) != EMU_TEST_SPIN_RELEASE) cpu::Pause();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Why(run);
  constexpr uint64_t kSum = uint64_t{EMU_TEST_TOKENS} * (EMU_TEST_TOKENS + 1) / 2;
  EXPECT_EQ(machine.low_memory().Read<uint64_t>(EMU_TEST_DATA), kSum);
}

// The start-up entry's shape: a locked count-in, then a wait on another
// word. The BSP sleeps on the count; only the emulated increment changes it,
// and the AP spins on afterwards.
TEST(ThreadedEmulation, AnEmulatedCountInWakesTheNativeWaiterWhileTheAPSpinsOn) {
  sim::MachineConfig config = ThreadedPair();
  config.timing.timeLimitPs = 5'000 * kPsPerUs;  // a waiter never woken ends the run here
  sim::Machine machine(config);
  uint32_t seen = 0;
  auto run = machine.Run([&] {
    cpu::WritePhysical32(EMU_TEST_DATA, 0);
    cpu::WritePhysical64(EMU_TEST_SPIN_WORD, 0);
    cpu::WritePhysical32(EMU_TEST_SPIN_SEEN, 0);
    CopyTestTrampoline(AddressOf(TestCountInThenSpin));
    StartOthers();
    while (cpu::ReadPhysical32(EMU_TEST_DATA) == 0) cpu::Pause();
    cpu::WritePhysical32(EMU_TEST_SPIN_WORD, EMU_TEST_SPIN_RELEASE);
    while ((seen = cpu::ReadPhysical32(EMU_TEST_SPIN_SEEN)) == 0) cpu::Pause();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Why(run);
  EXPECT_EQ(seen, static_cast<uint32_t>(EMU_TEST_SPIN_RELEASE));
  EXPECT_EQ(machine.processor(1).state, sim::RunState::kHalted);
}

constexpr uint32_t kPayload = 0x600DF00D;
constexpr uint64_t kPayloadRead = 0x5EE;
constinit uint32_t gPayload = 0;
constinit uint32_t gPayloadSeen = 0;

extern "C" EFIAPI uint64_t ReadPayload() {
  gPayloadSeen = gPayload;  // plain: ordered only by the driver-style hand-over
  return kPayloadRead;
}

// Plain data, a release store of the flag; the AP's emulated code waits for
// the flag and calls native code that reads the data plainly, whose result
// the AP's emulated code stores back for the BSP. Under ThreadSanitizer both
// hand-overs are ordered (a report fails the suite); the same with the
// release left out is the canary tests/canaries/missing_release_emulated.cpp.
TEST(ThreadedEmulation, AReleaseBeforeAnEmulatedWaitOrdersDataForTheNativeCodeAfterIt) {
  sim::Machine machine(ThreadedPair());
  gPayload = 0;
  gPayloadSeen = 0;
  machine.RegisterNative(AddressOf(&ReadPayload), [](const sim::NativeCall&) { return ReadPayload(); });
  uint32_t seen = 0;
  auto run = machine.Run([&] {
    cpu::WritePhysical64(EMU_TEST_SPIN_WORD, 0);
    cpu::WritePhysical64(CopiedTestLabel(TestTrampolineResult), 0);
    CopyTestTrampoline(AddressOf(TestSpinThenCallNative), AddressOf(&ReadPayload));
    StartOthers();
    sim::Machine::Current().Delay(100);
    gPayload = kPayload;
    cpu::WritePhysical32(EMU_TEST_SPIN_WORD, 1);
    while (cpu::ReadPhysical64(CopiedTestLabel(TestTrampolineResult)) != kPayloadRead) cpu::Pause();
    seen = gPayloadSeen;
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Why(run);
  EXPECT_EQ(seen, kPayload);
}

constinit volatile uint64_t gSideA = 0;
constinit volatile uint64_t gSideB = 0;
constinit volatile uint32_t gNever = 0;

// After the role exchange the BSP's context runs on processor 1 and sends
// INIT and a start-up IPI to processor 0, whose context (the AP's, moved
// there) is abandoned: processor 0's new start-up context must run, though
// the context that started on processor 0 is still alive on processor 1.
TEST(ThreadedEmulation, AfterARoleExchangeTheFormerBspProcessorStartsAgain) {
  sim::Machine machine(ThreadedPair());
  gSideA = 0;
  gSideB = 0;
  gNever = 0;
  machine.Spawn(1, [] {
    cpu::ExchangeExecutionContext(&gSideB, &gSideA);
    while (cpu::SharedLoad32(&gNever) == 0) cpu::Pause();  // until INIT
  });
  int ranOn = -1;
  auto run = machine.Run([&] {
    cpu::CopyToPhysical(kStartupPage, kCountAndHalt, sizeof kCountAndHalt);
    cpu::WritePhysical8(kCounter, 0);
    cpu::ExchangeExecutionContext(&gSideA, &gSideB);
    ranOn = sim::Machine::Current().CurrentProcessor().index();
    SendInitTo(0);
    SendStartup(kStartupVector);
    while (cpu::ReadPhysical8(kCounter) == 0) cpu::Pause();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Why(run);
  EXPECT_EQ(ranOn, 1);
  EXPECT_EQ(machine.bsp_index(), 1);
  EXPECT_EQ(machine.low_memory().Read<uint8_t>(kCounter), 1);
  EXPECT_EQ(machine.processor(0).state, sim::RunState::kHalted);
}

// A processor that answers late, in both modes: the BSP's bounded wait for
// it (polls a microsecond apart, shorter than the delay) sees nothing, a
// wait without bound sees it arrive, never before its start time.
struct LateCase {
  const char* name;
  bool threaded;
};

void PrintTo(const LateCase& c, std::ostream* os) {
  *os << c.name;
}

class LateAnswer : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateAnswer, StartsAfterTheBoundedWaitInVirtualTime) {
  if (kUnderThreadSanitizer && !GetParam().threaded) GTEST_SKIP() << "the deterministic mode's fibers";
  constexpr uint64_t kDelayUs = 5'000;
  constexpr int kBoundedPolls = 2'000;
  sim::MachineConfig config = Processors({0, 1});
  config.threaded = GetParam().threaded;
  config.processors[1].sipiDelayPs = kDelayUs * kPsPerUs;
  sim::Machine machine(config);
  int seenInBoundedWait = -1;
  uint64_t sentAtPs = 0;
  uint64_t arrivedSeenAtPs = 0;
  auto run = machine.Run([&] {
    sim::Machine& m = sim::Machine::Current();
    cpu::CopyToPhysical(kStartupPage, kCountAndHalt, sizeof kCountAndHalt);
    cpu::WritePhysical8(kCounter, 0);
    SendInit();
    sentAtPs = m.CurrentProcessor().clock;
    SendStartup(kStartupVector);
    for (int poll = 0; poll < kBoundedPolls && cpu::ReadPhysical8(kCounter) == 0; ++poll) m.Delay(1);
    seenInBoundedWait = cpu::ReadPhysical8(kCounter);
    while (cpu::ReadPhysical8(kCounter) == 0) cpu::Pause();
    arrivedSeenAtPs = m.CurrentProcessor().clock;
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Why(run);
  EXPECT_EQ(seenInBoundedWait, 0) << "the late processor answered within the bounded wait";
  EXPECT_EQ(machine.low_memory().Read<uint8_t>(kCounter), 1);
  EXPECT_GE(arrivedSeenAtPs, sentAtPs + kDelayUs * kPsPerUs);
}

INSTANTIATE_TEST_SUITE_P(Modes, LateAnswer,
                         ::testing::Values(LateCase{"deterministic", false}, LateCase{"threaded", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
