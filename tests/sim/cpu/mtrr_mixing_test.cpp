// Mixed memory typing with caches on, replayed from the processors' MTRR
// events: an update without a rendezvous leaves a window in which one
// processor runs with the new pairs and caches on while another still has
// the old ones; the same update in lockstep leaves none; INIT turns a
// processor's caches off.
#include "sim/cpu/mtrr_mixing.h"

#include <gtest/gtest.h>

#include "platform/control_registers.h"
#include "platform/cpu.h"
#include "sim/cpu/mtrr_registers.h"
#include "sim/machine/machine.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace {

using namespace sim::mtrr;

constexpr uint64_t kCachesOff = cr::Cr0().set_cd(true).set_nw(true).value();
constexpr uint64_t kWbBase = 0x80000000 | kWriteBack;

volatile uint32_t gArrived = 0;
volatile uint32_t gWritten = 0;
volatile uint32_t gBspDone = 0;

void CachesOff() {
  cpu::WriteCr0(cpu::ReadCr0() | kCachesOff);
}
void CachesOn() {
  cpu::WriteCr0(cpu::ReadCr0() & ~kCachesOff);
}

// One processor's update; with `lockstep`, behind the two barriers.
void Update(bool lockstep, uint32_t processors) {
  CachesOff();
  if (lockstep) {
    cpu::LockedIncrement32(&gArrived);
    while (cpu::SharedLoad32(&gArrived) < processors) cpu::Pause();
  }
  cpu::WriteMsr(msr::MtrrDefType::kNumber, 0);
  cpu::WriteMsr(VariableBaseMsr(0), kWbBase);
  cpu::WriteMsr(msr::MtrrDefType::kNumber, 0xC00);
  if (lockstep) {
    cpu::LockedIncrement32(&gWritten);
    while (cpu::SharedLoad32(&gWritten) < processors) cpu::Pause();
  }
  CachesOn();
}

std::vector<MixedWindow> UpdateBoth(bool lockstep) {
  gArrived = 0;
  gWritten = 0;
  gBspDone = 0;
  sim::Machine machine(testing_support::Processors({0, 1}));
  for (int i = 0; i < 2; ++i) {
    machine.processor(i).msrs.Define(msr::MtrrDefType::kNumber, 0xC00);
    machine.processor(i).msrs.Define(VariableBaseMsr(0), 0);
  }
  machine.Spawn(1, [lockstep] {
    CachesOn();  // as it runs between updates
    // Without a rendezvous nothing holds it back: here it comes late.
    while (!lockstep && cpu::SharedLoad32(&gBspDone) == 0) cpu::Pause();
    Update(lockstep, 2);
  });
  EXPECT_EQ(machine
                .Run([lockstep] {
                  Update(lockstep, 2);
                  cpu::SharedStore32(&gBspDone, 1);
                })
                .end,
            sim::RunEnd::kCompleted);
  return MixedWindows({&machine.processor(0), &machine.processor(1)});
}

TEST(MtrrMixing, AnUpdateWithoutARendezvousLeavesAMixedWindow) {
  const std::vector<MixedWindow> windows = UpdateBoth(false);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_TRUE(windows[0].closed);
  EXPECT_LT(windows[0].startPs, windows[0].endPs);
  EXPECT_EQ(windows[0].processors, (std::vector<int>{0, 1}));
}

TEST(MtrrMixing, AnUpdateInLockstepLeavesNone) {
  EXPECT_TRUE(UpdateBoth(true).empty());
}

TEST(MtrrMixing, InitTurnsTheCachesOff) {
  sim::Machine machine(testing_support::Processors({0, 1}));
  for (int i = 0; i < 2; ++i) machine.processor(i).msrs.Define(VariableBaseMsr(0), 0);
  sim::Processor& ap = machine.processor(1);
  ap.system.cr0 = 0;  // caches on, as left by an earlier run
  NoteInit(ap, 5);
  ASSERT_EQ(ap.mtrr.events.size(), 1u);
  EXPECT_EQ(ap.mtrr.events[0].kind, MtrrEvent::Kind::kCachesOff);
  EXPECT_EQ(ap.mtrr.events[0].timePs, 5u);
  ap.system.cr0 = kCachesOff;
  NoteInit(ap, 9);
  EXPECT_EQ(ap.mtrr.events.size(), 1u) << "caches already off: no change";
}

}  // namespace
