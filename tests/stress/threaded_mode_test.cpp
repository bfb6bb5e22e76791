// The threaded mode: every processor's context runs on its own host thread
// at once. Locked increments and a byte spin lock built from the seam's
// exchange keep exact counts; a delay returns only after the others have
// reached a wait point; a spinner that waits on a word nobody writes is
// reported as a hang rather than hanging the test; INIT reaches halted and
// busy processors alike, and one whose procedure returns before its next
// seam entry.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/chipset.h"
#include "platform/cpu.h"
#include "sim/machine/machine.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace {

sim::MachineConfig Threaded(int processors) {
  sim::MachineConfig config;
  config.threaded = true;
  config.processors.clear();
  for (int i = 0; i < processors; ++i)
    config.processors.push_back({static_cast<uint8_t>(i), i == 0, true, 0});
  return config;
}

constinit volatile uint32_t gCount = 0;
constinit volatile uint8_t gLock = 0;
constinit uint64_t gGuarded = 0;

TEST(ThreadedMode, LockedIncrementsAndSpinLockKeepExactCounts) {
  constexpr int kProcessors = 4;
  constexpr uint32_t kRounds = 2000;
  sim::Machine machine(Threaded(kProcessors));
  gCount = 0;
  gLock = 0;
  gGuarded = 0;
  auto body = [] {
    for (uint32_t i = 0; i < kRounds; ++i) {
      cpu::LockedIncrement32(&gCount);
      while (cpu::SharedExchange8(&gLock, 1) != 0) cpu::Pause();
      gGuarded = gGuarded + 1;  // plain access, ordered only by the lock
      cpu::SharedStore8(&gLock, 0);
    }
  };
  for (int i = 1; i < kProcessors; ++i) machine.Spawn(i, body);
  auto result = machine.Run(body);
  ASSERT_EQ(result.end, sim::RunEnd::kCompleted) << result.waits;
  EXPECT_EQ(gCount, kProcessors * kRounds);
  EXPECT_EQ(gGuarded, kProcessors * kRounds);
}

constinit volatile uint32_t gSeen = 0;

TEST(ThreadedMode, DelayWaitsForTheOthersToReachAWaitPoint) {
  sim::Machine machine(Threaded(2));
  gSeen = 0;
  machine.Spawn(1, [] {
    for (int i = 0; i < 100; ++i) cpu::LockedIncrement32(&gSeen);
  });
  uint32_t afterDelay = 0;
  auto result = machine.Run([&] {
    while (cpu::SharedLoad32(&gSeen) == 0) cpu::Pause();
    sim::Machine::Current().Delay(10);
    afterDelay = cpu::SharedLoad32(&gSeen);
  });
  ASSERT_EQ(result.end, sim::RunEnd::kCompleted) << result.waits;
  EXPECT_GE(afterDelay, 2u) << "the other processor made no seam entry during the delay";
}

constinit volatile uint32_t gNever = 0;

TEST(ThreadedMode, SpinOnAnUnwrittenWordEndsAsAHang) {
  sim::Machine machine(Threaded(2));
  gNever = 0;
  machine.Spawn(1, [] {
    while (cpu::SharedLoad32(&gNever) == 0) cpu::Pause();
  });
  auto result = machine.Run([] {});
  EXPECT_EQ(result.end, sim::RunEnd::kHang);
  EXPECT_NE(result.waits.find("cpu1 (APIC 1): spinning on"), std::string::npos) << result.waits;
}

}  // namespace

namespace {

// Real-mode start-up code: lock inc byte [0x000C]; hlt.
constexpr uint8_t kCountAndHalt[] = {0xF0, 0xFE, 0x06, 0x0C, 0x00, 0xF4};
constexpr uint64_t kStartupPage = 0x1000;
constexpr uint64_t kCounter = 0x0C;

void Broadcast(uint32_t mode, uint8_t vector) {
  namespace ap = chipset::apic;
  ap::IcrLow()
      .set_vector(vector)
      .set_delivery_mode(mode)
      .set_level_assert(true)
      .set_shorthand(ap::kShorthandAllExcludingSelf)
      .Write();
}

TEST(ThreadedMode, RepeatedInitAndStartupOfHaltedProcessors) {
  constexpr int kProcessors = 4;
  constexpr int kRounds = 20;
  sim::Machine machine(Threaded(kProcessors));
  auto result = machine.Run([] {
    cpu::CopyToPhysical(kStartupPage, kCountAndHalt, sizeof kCountAndHalt);
    cpu::WritePhysical32(kCounter, 0);
    for (int round = 1; round <= kRounds; ++round) {
      Broadcast(chipset::apic::kDeliveryInit, 0);
      Broadcast(chipset::apic::kDeliveryStartup, kStartupPage >> 12);
      Broadcast(chipset::apic::kDeliveryStartup, kStartupPage >> 12);
      while (cpu::ReadPhysical8(kCounter) < round * (kProcessors - 1)) cpu::Pause();
    }
  });
  ASSERT_EQ(result.end, sim::RunEnd::kCompleted) << result.waits;
  EXPECT_EQ(machine.low_memory().Read<uint8_t>(kCounter), kRounds * (kProcessors - 1));
  for (int i = 1; i < kProcessors; ++i) EXPECT_EQ(machine.processor(i).ignoredSipis, uint32_t{kRounds});
}

}  // namespace

namespace {

constinit volatile uint32_t gStores = 0;
constinit volatile uint32_t gStop = 0;
constinit volatile uint32_t gFinished = 0;

// INIT to a processor that is busy storing on its own thread lands at its
// next seam entry. The sender asks it to stop only after the INIT, so the
// store that would report the stop is already past a seam entry that sees
// the INIT: the busy processor must never get there.
TEST(ThreadedMode, InitReachesABusyProcessorAtItsNextSeamEntry) {
  sim::Machine machine(Threaded(2));
  gStores = 0;
  gStop = 0;
  gFinished = 0;
  machine.Spawn(1, [] {
    for (uint32_t i = 1; cpu::SharedLoad32(&gStop) == 0; ++i) cpu::SharedStore32(&gStores, i);
    cpu::SharedStore32(&gFinished, 1);
  });
  auto result = machine.Run([] {
    while (cpu::SharedLoad32(&gStores) == 0) cpu::Pause();
    testing_support::SendInitTo(1);
    cpu::SharedStore32(&gStop, 1);
  });
  ASSERT_EQ(result.end, sim::RunEnd::kCompleted) << result.waits;
  EXPECT_EQ(gFinished, 0u) << "the busy processor went on past INIT";
  const sim::Processor& busy = machine.processor(1);
  EXPECT_EQ(busy.state, sim::RunState::kWaitForSipi);
  EXPECT_EQ(busy.context, nullptr);
}

}  // namespace

namespace {

// INIT that comes after a processor's last seam entry, while its procedure
// is still on its way out (native work with no seam access), lands when the
// procedure returns: the start-up IPI sent meanwhile then starts it, as in
// the deterministic mode, where the procedure would have returned first.
// The two host threads meet outside the simulation, so the INIT always
// comes inside that stretch.
TEST(ThreadedMode, InitAfterTheLastSeamEntryLandsWhenTheProcedureReturns) {
  namespace ts = testing_support;
  sim::Machine machine(Threaded(2));
  std::atomic<bool> past{false};
  std::atomic<bool> sent{false};
  machine.Spawn(1, [&] {
    cpu::Pause();  // its last seam entry
    past.store(true);
    past.notify_all();
    sent.wait(false);
  });
  auto result = machine.Run([&] {
    cpu::CopyToPhysical(ts::kStartupPage, ts::kCountAndHalt, sizeof ts::kCountAndHalt);
    cpu::WritePhysical32(ts::kCounter, 0);
    past.wait(false);
    ts::SendInitTo(1);
    ts::SendStartup(ts::kStartupVector);
    sent.store(true);
    sent.notify_all();
    while (cpu::ReadPhysical8(ts::kCounter) == 0) cpu::Pause();
  });
  ASSERT_EQ(result.end, sim::RunEnd::kCompleted) << result.waits;
  EXPECT_EQ(machine.low_memory().Read<uint8_t>(ts::kCounter), 1u);
  const sim::Processor& ap = machine.processor(1);
  EXPECT_EQ(ap.counts.initsAccepted, 1u);
  EXPECT_EQ(ap.counts.sipisAccepted, 1u);
  EXPECT_FALSE(ap.initPending);
}

}  // namespace
