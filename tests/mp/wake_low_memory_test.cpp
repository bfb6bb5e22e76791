// The machine's wake log over rig wakes through the driver's trampoline: a
// broadcast wake, then the restart of one parked AP. Low memory saved and
// restored around each wake reads as preloaded before both (an INIT that
// stops the APs before the restore is no wake); never restored, the second
// wake is flagged with the runs the first left changed.
#include <gtest/gtest.h>

#include "mp/ap_mailbox.h"
#include "mp/spin.h"
#include "tests/mp/ap_startup_rig.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace {

using namespace mp_test;

struct LowMemoryCase {
  const char* name;
  bool restores;            // each wake's low memory given back after it
  bool stopsBeforeRestore;  // INIT to every AP (no start-up IPIs) before the restore
};

class WakeLowMemory : public ::testing::TestWithParam<LowMemoryCase> {};

// Runs RecordRun on every AP slot and waits until all have parked.
void RunAndPark(const Rig& rig) {
  PROCESSOR_TABLE* t = rig.table;
  int aps = 0;
  for (int i = 0; i < rig.processors; ++i) {
    if (i == t->BspIndex || cpu::SharedLoad8(&rig.slots[i].State) != kApAwake) continue;
    ++aps;
  }
  cpu::SharedStore8(&t->BusyCount, static_cast<uint8_t>(aps));
  for (int i = 0; i < rig.processors; ++i) {
    if (i == t->BspIndex || cpu::SharedLoad8(&rig.slots[i].State) != kApAwake) continue;
    Dispatch(rig, i, &RecordRun, i);
  }
  WaitUntilZero8(&t->BusyCount);
  while (cpu::SharedLoad8(&t->HaltedCount) < rig.processors - 1) cpu::Pause();
  SettleIntoHaltLoops(rig);
}

TEST_P(WakeLowMemory, EachWakeSaysWhetherThePreloadReadAsBefore) {
  const LowMemoryCase& c = GetParam();
  const std::vector<uint8_t> ids{0, 3, 6};
  constexpr uint8_t kRestarted = 6;
  sim::Machine machine(testing_support::Processors(ids));
  Rig rig = BuildRig(machine, static_cast<int>(ids.size()));
  std::vector<sim::LowMemoryRange> beforeSecond;
  auto run = machine.Run([&] {
    LOW_MEMORY_SAVE save;
    auto afterWake = [&] {
      RunAndPark(rig);
      if (c.stopsBeforeRestore) testing_support::SendInit();
      if (c.restores) RestoreLowMemory(&save);
    };
    SaveLowMemory(&save);
    StartAll(rig);
    afterWake();
    beforeSecond = sim::Machine::Current().LowMemoryChangedRanges();

    SaveLowMemory(&save);
    const int slot = SlotOf(rig, kRestarted);
    cpu::SharedStore64(&rig.table->StartParameter, static_cast<uint64_t>(slot));
    FillMailbox(rig, ApRestartEntry);
    WakeOne(kRestarted);
    while (ArrivedCount() != 1) cpu::Pause();
    afterWake();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "") << run.waits;
  EXPECT_EQ(gRuns[SlotOf(rig, kRestarted)].count, 2u) << "the restart really ran";

  const std::vector<sim::WakeRecord>& wakes = machine.wake_records();
  ASSERT_EQ(wakes.size(), 2u) << "the stopping INIT is no wake";
  EXPECT_EQ(wakes[0].sender, 0);
  EXPECT_EQ(wakes[0].targetApicId, std::nullopt);
  EXPECT_EQ(wakes[0].startups, 2u);
  EXPECT_TRUE(wakes[0].lowMemoryIntact);
  EXPECT_TRUE(wakes[0].changed.empty());
  EXPECT_EQ(wakes[1].targetApicId, std::optional<uint8_t>{kRestarted});
  EXPECT_EQ(wakes[1].startups, 2u);
  EXPECT_GT(wakes[1].timePs, wakes[0].timePs);
  EXPECT_EQ(wakes[1].lowMemoryIntact, c.restores);
  if (c.restores) {
    EXPECT_TRUE(wakes[1].changed.empty());
    EXPECT_TRUE(beforeSecond.empty());
    EXPECT_TRUE(machine.LowMemoryChangedRanges().empty());
  } else {
    // What the first wake left: the mailbox it filled and the trampoline copy.
    ASSERT_FALSE(beforeSecond.empty());
    EXPECT_EQ(wakes[1].changed, beforeSecond);
    EXPECT_LT(beforeSecond.front().start, sim::kMailboxPreload.end);
    EXPECT_GE(beforeSecond.back().start, sim::kTrampolinePreload.start);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WakeLowMemory,
                         ::testing::Values(LowMemoryCase{"restores", true, false},
                                           LowMemoryCase{"restores_after_a_stopping_init", true, true},
                                           LowMemoryCase{"never_restores", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
