// The completion watch of non-blocking requests: which slots count as
// finished at a tick (none named, beyond the table, the BSP mark after a
// role exchange), a signal that comes only once every watched procedure has
// ended, and no tick that finds a restarted slot before its procedure is
// stored.
#include <gtest/gtest.h>

#include <string>

#include "mp/dispatch.h"
#include "mp/startup.h"
#include "tests/mp/engine_platform.h"
#include "tests/mp/engine_procedures.h"

namespace engine_test {
namespace {

constexpr uint64_t kPollUs = 5;

// Polls the event until signalled or `limitUs` has passed; the BSP's time of
// the signal in us since the start of the poll, or -1.
int64_t WaitForSignal(EFI_EVENT event, uint64_t limitUs) {
  for (uint64_t waited = 0; waited <= limitUs; waited += kPollUs) {
    if (mDriverTables.BootServices->CheckEvent(event) == EFI_SUCCESS) return static_cast<int64_t>(waited);
    mDriverTables.BootServices->Stall(kPollUs);
  }
  return -1;
}

EFI_EVENT NewEvent() {
  EFI_EVENT event = nullptr;
  EXPECT_EQ(mDriverTables.BootServices->CreateEvent(0, TPL_APPLICATION, nullptr, nullptr, &event),
            EFI_SUCCESS);
  return event;
}

struct MaskCase {
  const char* name;
  uint64_t mask;
  bool markSlotOne;  // slot 1 holds the BSP mark, as after a role exchange to it
};
void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << c.name;
}

class WatchMask : public ::testing::TestWithParam<MaskCase> {};

// Slots beyond the table, no slot at all, and a slot whose processor has
// become the BSP (its Procedure reads all ones) count as finished at the
// first tick.
TEST_P(WatchMask, FinishedSlotsSignalAtTheFirstTick) {
  const MaskCase& c = GetParam();
  EnginePlatform platform(Board({0, 1}));
  int64_t signalledAfter = -2;
  EFI_STATUS status = EFI_NOT_READY;
  platform.OnBsp([&] {
    BuildProcessorTable();
    // The exchange's own effect on timers (they follow the BSP role) is the
    // machine's; the watch sees only the slot.
    if (c.markSlotOne) cpu::SharedStore64(&mProcessorTable->Slots[1].Procedure, kBspSlotMark);
    EFI_EVENT event = NewEvent();
    status = StartCompletionWatch(mProcessorTable, c.mask, event);
    signalledAfter = WaitForSignal(event, 1000);
  });
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_GE(signalledAfter, 0);
  EXPECT_LE(signalledAfter, static_cast<int64_t>(kPollUs));
}

INSTANTIATE_TEST_SUITE_P(Masks, WatchMask,
                         ::testing::Values(MaskCase{"NoSlot", 0, false},
                                           MaskCase{"IndexBeyondTheTable", uint64_t{1} << 5, false},
                                           MaskCase{"HighestBit", uint64_t{1} << 63, false},
                                           MaskCase{"SlotThatBecameTheBsp", uint64_t{1} << 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Started after a non-blocking dispatch, the watch signals once every
// watched AP has finished, and not before.
TEST(Watch, SignalsOnlyAfterEveryWatchedProcedureHasEnded) {
  EnginePlatform platform(Board({0, 1, 2, 3}));
  gBusyUs = 3000;
  for (auto& e : gBusyEndTsc) e = 0;
  uint64_t signalTsc = 0;
  int64_t signalledAfter = -2;
  platform.OnBsp([&] {
    BuildProcessorTable();
    RunOnAllProcessors(mProcessorTable, false, false, &BusyFor, 0);
    EFI_EVENT event = NewEvent();
    ASSERT_EQ(StartCompletionWatch(mProcessorTable, 0xE, event), EFI_SUCCESS);
    signalledAfter = WaitForSignal(event, 10'000);
    signalTsc = cpu::ReadTsc();
  });
  ASSERT_GE(signalledAfter, 0);
  EXPECT_GT(signalledAfter, 1000) << "the procedures run 3000 us, the dispatch returned after 1000";
  for (int i = 1; i < 4; ++i) {
    EXPECT_NE(gBusyEndTsc[i], 0u);
    EXPECT_LE(gBusyEndTsc[i], signalTsc);
  }
}

// What a tick can see during a dispatch: never an application processor's
// slot restarted (State 0) and still without its procedure (Procedure 0),
// the state in which a watch would take it for finished before it ran.
struct TickSample {
  uint32_t ticks = 0;
  uint32_t idleAwakeSeen = 0;
};
TickSample gSample;

EFIAPI void SampleTable(EFI_EVENT, VOID*) {
  const PROCESSOR_TABLE* t = mProcessorTable;
  ++gSample.ticks;
  if (t == nullptr) return;
  for (uint8_t i = 0; i < t->ProcessorCount; ++i) {
    if (i == t->BspIndex) continue;
    if (cpu::SharedLoad8(&t->Slots[i].State) == kApAwake && cpu::SharedLoad64(&t->Slots[i].Procedure) == 0)
      ++gSample.idleAwakeSeen;
  }
}

TEST(Watch, NoTickFindsARestartedSlotBeforeItsProcedureIsStored) {
  EnginePlatform platform(Board({0, 1, 2, 3}));
  gSample = {};
  gBusyUs = 200;
  platform.OnBsp([&] {
    BuildProcessorTable();
    EFI_EVENT timer = nullptr;
    ASSERT_EQ(mDriverTables.BootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &SampleTable,
                                                      nullptr, &timer),
              EFI_SUCCESS);
    ASSERT_EQ(mDriverTables.BootServices->SetTimer(timer, TimerPeriodic, 1), EFI_SUCCESS);
    RunOnAllProcessors(mProcessorTable, false, true, &BusyFor, 0);
    RunOnAllProcessors(mProcessorTable, false, false, &BusyFor, 0);
    mDriverTables.BootServices->CloseEvent(timer);
  });
  EXPECT_GT(gSample.ticks, 10u) << "the timer ran while the dispatches waited";
  EXPECT_EQ(gSample.idleAwakeSeen, 0u);
}

}  // namespace
}  // namespace engine_test
