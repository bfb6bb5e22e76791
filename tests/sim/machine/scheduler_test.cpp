// The deterministic scheduler: the same seed gives the same interleaving (in
// one process and in two), other seeds give others (through exact ties, and
// through the seeded hold-ups where no clocks tie), a processor that only
// re-reads unchanged words sleeps, and a run nobody can finish ends with a
// report of who waits on what instead of hanging.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "machine_fixtures.h"
#include "sim/machine/seed_search.h"

namespace {

using testing_support::Processors;

// Two processors each add their index into a shared word with separate load
// and store, and log the order of their steps.
constinit volatile uint32_t gShared = 0;

// The second processor starts `staggerUs` after the first (0: together).
std::vector<std::string> RunInterleaving(uint64_t seed, const sim::Timing& timing = {},
                                         uint64_t staggerUs = 0) {
  sim::MachineConfig config = Processors({0, 1});
  config.seed = seed;
  config.trace = true;
  config.timing = timing;
  sim::Machine machine(config);
  gShared = 0;
  auto body = [staggerUs] {
    if (sim::Machine::Current().CurrentProcessor().index() != 0 && staggerUs != 0)
      sim::Machine::Current().Delay(staggerUs);
    for (int i = 0; i < 8; ++i) {
      uint32_t v = cpu::SharedLoad32(&gShared);
      cpu::SharedStore32(&gShared, v + 1);
    }
  };
  machine.Spawn(1, body);
  auto result = machine.Run(body);
  EXPECT_EQ(result.end, sim::RunEnd::kCompleted);
  // Host addresses of gShared are fixed in this non-PIE binary, but keep the
  // comparison about order: strip nothing, the trace is deterministic.
  return machine.trace();
}

TEST(Determinism, SameSeedSameTraceOtherSeedsDiffer) {
  const auto first = RunInterleaving(7);
  EXPECT_EQ(first, RunInterleaving(7));
  std::set<std::vector<std::string>> distinct;
  for (uint64_t seed = 1; seed <= 8; ++seed) distinct.insert(RunInterleaving(seed));
  EXPECT_GT(distinct.size(), 1u) << "seeds must explore different interleavings";
}

// The order of the two processors' loads and stores (the trace without its
// times) when the second starts a microsecond after the first: with every
// access at its plain cost the clocks never tie, so only hold-ups can mix
// the two loops.
std::vector<std::string> StaggeredOrder(uint64_t seed, const sim::Timing& timing) {
  std::vector<std::string> order;
  for (const std::string& line : RunInterleaving(seed, timing, 1)) {
    const size_t cpu = line.find(" cpu");
    const size_t op = line.find(' ', cpu + 1);
    const size_t end = line.find(' ', op + 1);
    if (cpu != std::string::npos && op != std::string::npos)
      order.push_back(line.substr(cpu + 1, end == std::string::npos ? std::string::npos : end - cpu - 1));
  }
  return order;
}

TEST(Determinism, HoldUpsKeepOneSeedOneScheduleAndMixOrdersThatTiesNeverMix) {
  constexpr uint64_t kSeeds = 32;
  std::set<std::vector<std::string>> plain, held;
  for (uint64_t seed = 1; seed <= kSeeds; ++seed) {
    plain.insert(StaggeredOrder(seed, sim::Timing{}));
    held.insert(StaggeredOrder(seed, sim::ExploringTiming()));
  }
  EXPECT_EQ(plain.size(), 1u) << "without hold-ups the stagger decides the order";
  EXPECT_GT(held.size(), 1u) << "hold-ups must open other interleavings";
  EXPECT_EQ(StaggeredOrder(5, sim::ExploringTiming()), StaggeredOrder(5, sim::ExploringTiming()));
}

std::string TraceInChildProcess(uint64_t seed) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string joined;
    for (const auto& line : RunInterleaving(seed)) joined += line + "\n";
    ssize_t written = write(fds[1], joined.data(), joined.size());
    _exit(written == static_cast<ssize_t>(joined.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

TEST(Determinism, SeparateProcessesGiveIdenticalTraces) {
  const std::string a = TraceInChildProcess(11);
  const std::string b = TraceInChildProcess(11);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}

constinit volatile uint32_t gFlag = 0;

TEST(Blocking, SpinnerSleepsUntilTheWordChanges) {
  sim::Machine machine(Processors({0, 1}));
  gFlag = 0;
  uint32_t loads = 0;
  uint64_t wokeAt = 0;
  machine.Spawn(1, [&] {
    while (cpu::SharedLoad32(&gFlag) == 0) {
      cpu::Pause();
      ++loads;
    }
    wokeAt = sim::Machine::Current().CurrentProcessor().clock;
  });
  auto result = machine.Run([] {
    sim::Machine::Current().Delay(50'000);  // 50 ms of virtual time
    cpu::SharedStore32(&gFlag, 1);
  });
  ASSERT_EQ(result.end, sim::RunEnd::kCompleted);
  // It slept instead of spinning millions of times, and woke at the write.
  EXPECT_LT(loads, 1000u);
  EXPECT_GE(wokeAt, 50'000'000'000u);
}

// A spinner on a held lock (an exchange that finds the value it writes)
// sleeps like a re-reader until the holder releases the lock, then takes it.
constinit volatile uint8_t gLock = 0;

TEST(Blocking, ExchangeSpinnerOnAHeldLockSleepsUntilItIsReleased) {
  sim::Machine machine(Processors({0, 1}));
  gLock = 1;
  uint32_t tries = 0;
  uint64_t tookAt = 0;
  machine.Spawn(1, [&] {
    while (cpu::SharedExchange8(&gLock, 1) != 0) {
      cpu::Pause();
      ++tries;
    }
    tookAt = sim::Machine::Current().CurrentProcessor().clock;
  });
  auto result = machine.Run([] {
    sim::Machine::Current().Delay(50'000);  // 50 ms of virtual time
    cpu::SharedStore8(&gLock, 0);
  });
  ASSERT_EQ(result.end, sim::RunEnd::kCompleted);
  EXPECT_LT(tries, 1000u);
  EXPECT_GE(tookAt, 50'000'000'000u);
  EXPECT_EQ(gLock, 1) << "taken after the release";
}

// A lock nobody releases is a hang, reported with the word spun on.
TEST(Blocking, ALockNeverReleasedIsReportedAsAHang) {
  sim::Machine machine(Processors({0}));
  gLock = 1;
  auto result = machine.Run([] {
    while (cpu::SharedExchange8(&gLock, 1) != 0) cpu::Pause();
  });
  ASSERT_EQ(result.end, sim::RunEnd::kHang);
  EXPECT_NE(result.waits.find("spinning on"), std::string::npos) << result.waits;
}

TEST(Blocking, ANeverWrittenWordIsReportedAsAHang) {
  sim::MachineConfig config = Processors({0, 1});
  config.lowMemoryPreload.clear();  // the word spun on reads 0
  sim::Machine machine(config);
  gFlag = 0;
  auto result = machine.Run([] {
    while (cpu::ReadPhysical32(0x0C) == 0) cpu::Pause();
  });
  ASSERT_EQ(result.end, sim::RunEnd::kHang);
  EXPECT_NE(result.waits.find("cpu0 (APIC 0, BSP): spinning on 0x0000000c (4-byte, value 0x0)"),
            std::string::npos)
      << result.waits;
}

}  // namespace

namespace {

constinit volatile uint32_t gLocked = 0;

TEST(SeedSearch, LockedIncrementsSurviveEverySeed) {
  // The same fixture as the lost-update canary, with the locked instruction
  // the canary leaves out: no interleaving may lose an update.
  constexpr uint32_t kIncrements = 4;
  auto found = sim::SearchSeeds(
      2, 64, [] { gLocked = 0; },
      [] {
        for (uint32_t i = 0; i < kIncrements; ++i) cpu::LockedIncrement32(&gLocked);
      },
      [] { return gLocked == 2 * kIncrements; });
  EXPECT_FALSE(found.has_value()) << "seed " << found.value_or(0);
}

}  // namespace
