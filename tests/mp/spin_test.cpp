// The spin and atomic primitives on the simulated machine: a wait on a zero
// location and a lock on a free byte cost one access and no pause; a wait
// or a lock held by another processor ends only after that processor's
// store, with a pause between tries; a wait on a wide location sees every
// byte of it; the locked increment wraps and loses no count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mp/spin.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace {

using testing_support::Processors;

// These locations are shared by the tests and outlive each one, and the first test leaves gByte at
// 1, so every test must reset the ones it uses before relying on them.
constinit volatile uint8_t gByte = 0;
constinit volatile uint32_t gWord = 0;
constinit volatile uint64_t gQuad = 0;
// The second processor sets this to 1 just before it clears or releases the location under test,
// so a waiter that still reads 0 here got through too early.
constinit volatile uint32_t gOtherStored = 0;

uint64_t Clock() {
  return sim::Machine::Current().CurrentProcessor().clock;
}

// Virtual times at which processor `cpu` traced an access containing `text`.
std::vector<uint64_t> TracedTimes(const sim::Machine& machine, int cpu, const std::string& text) {
  // Each trace line starts with its time in decimal, which strtoull reads up to the first space.
  // The spaces around the processor name keep cpu1 from matching cpu10.
  std::vector<uint64_t> times;
  const std::string who = " cpu" + std::to_string(cpu) + " ";
  for (const std::string& line : machine.trace()) {
    if (line.find(who) != std::string::npos && line.find(text) != std::string::npos) {
      times.push_back(std::strtoull(line.c_str(), nullptr, 10));
    }
  }
  return times;
}

// Formats the address as the trace prints it; the closing bracket keeps an address from matching a
// longer one that begins with the same digits.
std::string At(const volatile void* location) {
  char text[32];
  std::snprintf(text, sizeof text, "[0x%llx]",
                static_cast<unsigned long long>(reinterpret_cast<uint64_t>(location)));
  return text;
}

TEST(SpinPrimitives, FreeLockAndZeroLocationsCostOneAccessAndNoPause) {
  sim::MachineConfig config = Processors({0});
  config.trace = true;
  sim::Machine machine(config);
  const uint64_t access = machine.config().timing.sharedAccessPs;
  uint64_t waits[3] = {};
  uint64_t lock = 0;
  uint8_t lockByte = 0;
  auto run = machine.Run([&] {
    gByte = 0;
    gWord = 0;
    gQuad = 0;
    uint64_t before = Clock();
    WaitUntilZero8(&gByte);
    waits[0] = Clock() - before;
    before = Clock();
    WaitUntilZero32(&gWord);
    waits[1] = Clock() - before;
    before = Clock();
    WaitUntilZero64(&gQuad);
    waits[2] = Clock() - before;
    before = Clock();
    // The waits only read, so the byte is still 0 here and the first exchange takes the lock.
    AcquireSpinLock(&gByte);
    lock = Clock() - before;
    lockByte = gByte;
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << run.waits;
  // The match is exact, so a second load or a single pause would show up as extra time.
  for (uint64_t w : waits) EXPECT_EQ(w, access) << "one load, no pause";
  EXPECT_EQ(lock, access);
  EXPECT_EQ(TracedTimes(machine, 0, "xchg8 " + At(&gByte)).size(), 1u);
  EXPECT_EQ(lockByte, 1);
}

struct WaitCase {
  const char* name;
  unsigned width;
  uint64_t held;  // the value the other processor clears
};
void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << c.name;
}

void Wait(unsigned width) {
  switch (width) {
    case 8:
      return WaitUntilZero8(&gByte);
    case 32:
      return WaitUntilZero32(&gWord);
    default:
      return WaitUntilZero64(&gQuad);
  }
}
const volatile void* Location(unsigned width) {
  // The casts give the branches a common type, as pointers to differently sized integers have
  // none.
  return width == 8    ? static_cast<const volatile void*>(&gByte)
         : width == 32 ? static_cast<const volatile void*>(&gWord)
                       : &gQuad;
}
void Store(unsigned width, uint64_t value) {
  if (width == 8) cpu::SharedStore8(&gByte, static_cast<uint8_t>(value));
  if (width == 32) cpu::SharedStore32(&gWord, static_cast<uint32_t>(value));
  if (width == 64) cpu::SharedStore64(&gQuad, value);
}

class WaitUntilZero : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitUntilZero, EndsOnlyAfterTheOtherProcessorClearsEveryByteAndPausesBetweenReads) {
  const WaitCase& c = GetParam();
  sim::MachineConfig config = Processors({0, 1});
  config.trace = true;
  sim::Machine machine(config);
  constexpr uint64_t kHoldUs = 50;
  gOtherStored = 0;
  // Only the location of the tested width starts nonzero.
  gByte = c.width == 8 ? static_cast<uint8_t>(c.held) : 0;
  gWord = c.width == 32 ? static_cast<uint32_t>(c.held) : 0;
  gQuad = c.width == 64 ? c.held : 0;
  machine.Spawn(1, [&] {
    sim::Machine::Current().Delay(kHoldUs);
    // The marker must be stored before the clear. In the other order the waiter could see zero and
    // load the marker while it was still 0, failing a correct wait.
    cpu::SharedStore32(&gOtherStored, 1);
    Store(c.width, 0);
  });
  uint32_t storedWhenDone = 0;
  auto run = machine.Run([&] {
    Wait(c.width);
    storedWhenDone = cpu::SharedLoad32(&gOtherStored);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << run.waits;
  EXPECT_EQ(storedWhenDone, 1u) << "the wait ended before the location was cleared";
  const std::vector<uint64_t> reads =
      TracedTimes(machine, 0, "load" + std::to_string(c.width) + " " + At(Location(c.width)));
  // With fewer than two reads the loop below would compare nothing and the pause would go
  // unchecked.
  ASSERT_GE(reads.size(), 2u);
  const sim::Timing& timing = machine.config().timing;
  for (size_t i = 1; i < reads.size(); ++i) {
    EXPECT_GE(reads[i] - reads[i - 1], timing.sharedAccessPs + timing.pausePs) << "read " << i;
  }
}

// Each value is zero in the part a too narrow load would see: 0x10000 has its low 16 bits clear, 1
// << 32 its low 32 bits, and 1 << 63 is nonzero only in the top byte.
INSTANTIATE_TEST_SUITE_P(Widths, WaitUntilZero,
                         ::testing::Values(WaitCase{"Byte", 8, 0x80}, WaitCase{"WordHighHalf", 32, 0x10000},
                                           WaitCase{"ProcedureAbove4GB", 64, uint64_t{1} << 32},
                                           WaitCase{"ProcedureTopByte", 64, uint64_t{1} << 63}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpinLock, HeldLockIsTakenOnlyAfterTheHolderReleasesIt) {
  sim::MachineConfig config = Processors({0, 1});
  config.trace = true;
  sim::Machine machine(config);
  gByte = 0;
  gOtherStored = 0;
  // Holds processor 0 back until processor 1 owns the lock; otherwise processor 0 might take it
  // first and never meet a held lock.
  volatile uint32_t holding = 0;
  machine.Spawn(1, [&] {
    AcquireSpinLock(&gByte);
    cpu::SharedStore32(&holding, 1);
    sim::Machine::Current().Delay(20);
    cpu::SharedStore32(&gOtherStored, 1);
    ReleaseSpinLock(&gByte);
  });
  uint32_t releasedWhenTaken = 0;
  uint8_t byteWhenTaken = 0;
  auto run = machine.Run([&] {
    while (cpu::SharedLoad32(&holding) == 0) cpu::Pause();
    AcquireSpinLock(&gByte);
    releasedWhenTaken = cpu::SharedLoad32(&gOtherStored);
    byteWhenTaken = cpu::SharedLoad8(&gByte);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << run.waits;
  EXPECT_EQ(releasedWhenTaken, 1u);
  // The release had cleared the byte, so the 1 comes from processor 0's own exchange.
  EXPECT_EQ(byteWhenTaken, 1);
  const std::vector<uint64_t> tries = TracedTimes(machine, 0, "xchg8 " + At(&gByte));
  ASSERT_GE(tries.size(), 2u);
  const sim::Timing& timing = machine.config().timing;
  for (size_t i = 1; i < tries.size(); ++i) {
    ASSERT_GE(tries[i] - tries[i - 1], timing.sharedAccessPs + timing.pausePs) << "try " << i;
  }
}

TEST(AtomicIncrement8, WrapsAndCountsEveryIncrementOfTwoProcessors) {
  sim::Machine machine(Processors({0, 1}));
  // Two processors make 200 increments, which fits in 8 bits, so the total is reached without
  // wrapping. A lost count would leave the byte below 200, the loop waiting for it would not end,
  // and the run would not complete.
  constexpr int kEach = 100;
  gByte = 0;
  machine.Spawn(1, [&] {
    for (int i = 0; i < kEach; ++i) AtomicIncrement8(&gByte);
  });
  uint8_t wrapped = 1;
  auto run = machine.Run([&] {
    for (int i = 0; i < kEach; ++i) AtomicIncrement8(&gByte);
    while (cpu::SharedLoad8(&gByte) != 2 * kEach) cpu::Pause();
    // Stored only once all 200 increments are seen, so no late one from processor 1 can disturb
    // the step from 0xFF to 0.
    cpu::SharedStore8(&gByte, 0xFF);
    AtomicIncrement8(&gByte);
    wrapped = cpu::SharedLoad8(&gByte);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << run.waits;
  EXPECT_EQ(wrapped, 0);
}

}  // namespace
