// Mixed memory typing with caches on, replayed from the processors' MTRR
// events: an update without a rendezvous leaves a window in which one
// processor runs with the new pairs and caches on while another still has
// the old ones; the same update in lockstep leaves none; one without its
// second barrier leaves a window only the strict rule sees; INIT turns a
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

// Which barriers an update waits at: none, both, or only the first (each
// processor turns its caches back on as soon as its own writes are done).
enum class Rendezvous { kNone, kBoth, kFirstOnly };

// One processor's update behind the barriers of `rendezvous`; a `late` one
// starts its writes only once the boot processor has finished.
void Update(Rendezvous rendezvous, uint32_t processors, bool late) {
  CachesOff();
  if (rendezvous != Rendezvous::kNone) {
    cpu::LockedIncrement32(&gArrived);
    while (cpu::SharedLoad32(&gArrived) < processors) cpu::Pause();
  }
  while (late && cpu::SharedLoad32(&gBspDone) == 0) cpu::Pause();
  cpu::WriteMsr(msr::MtrrDefType::kNumber, 0);
  cpu::WriteMsr(VariableBaseMsr(0), kWbBase);
  cpu::WriteMsr(msr::MtrrDefType::kNumber, 0xC00);
  if (rendezvous == Rendezvous::kBoth) {
    cpu::LockedIncrement32(&gWritten);
    while (cpu::SharedLoad32(&gWritten) < processors) cpu::Pause();
  }
  CachesOn();
}

std::vector<MixedWindow> UpdateBoth(Rendezvous rendezvous, MixingRule rule = MixingRule::kCachedOnly) {
  gArrived = 0;
  gWritten = 0;
  gBspDone = 0;
  sim::Machine machine(testing_support::Processors({0, 1}));
  for (int i = 0; i < 2; ++i) {
    machine.processor(i).msrs.Define(msr::MtrrDefType::kNumber, 0xC00);
    machine.processor(i).msrs.Define(VariableBaseMsr(0), 0);
  }
  machine.Spawn(1, [rendezvous] {
    CachesOn();  // as it runs between updates
    // Without a rendezvous nothing holds it back: here it comes late.
    while (rendezvous == Rendezvous::kNone && cpu::SharedLoad32(&gBspDone) == 0) cpu::Pause();
    // Past the first barrier only, it is held up before its writes.
    Update(rendezvous, 2, rendezvous == Rendezvous::kFirstOnly);
  });
  EXPECT_EQ(machine
                .Run([rendezvous] {
                  Update(rendezvous, 2, false);
                  cpu::SharedStore32(&gBspDone, 1);
                })
                .end,
            sim::RunEnd::kCompleted);
  return MixedWindows({&machine.processor(0), &machine.processor(1)}, rule);
}

TEST(MtrrMixing, AnUpdateWithoutARendezvousLeavesAMixedWindow) {
  const std::vector<MixedWindow> windows = UpdateBoth(Rendezvous::kNone);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_TRUE(windows[0].closed);
  EXPECT_LT(windows[0].startPs, windows[0].endPs);
  EXPECT_EQ(windows[0].processors, (std::vector<int>{0, 1}));
}

TEST(MtrrMixing, AnUpdateInLockstepLeavesNone) {
  EXPECT_TRUE(UpdateBoth(Rendezvous::kBoth).empty());
}

// The report's rule compares processors with caches on only: an update
// that skips the second barrier runs one processor cached with the new
// MTRRs while the other, caches off, has yet to write them, which only the
// rule that compares against every processor sees.
struct RuleCase {
  const char* name;
  Rendezvous rendezvous;
  MixingRule rule;
  size_t windows;
};

TEST(MtrrMixing, EachRuleSeesTheWindowsOfTheBarriersLeftOut) {
  const RuleCase cases[] = {
      {"no rendezvous, cached only", Rendezvous::kNone, MixingRule::kCachedOnly, 1},
      {"no rendezvous, against all", Rendezvous::kNone, MixingRule::kCachedAgainstAll, 1},
      {"first barrier only, cached only", Rendezvous::kFirstOnly, MixingRule::kCachedOnly, 0},
      {"first barrier only, against all", Rendezvous::kFirstOnly, MixingRule::kCachedAgainstAll, 1},
      {"both barriers, against all", Rendezvous::kBoth, MixingRule::kCachedAgainstAll, 0},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<MixedWindow> windows = UpdateBoth(c.rendezvous, c.rule);
    ASSERT_EQ(windows.size(), c.windows);
    for (const MixedWindow& w : windows) {
      EXPECT_TRUE(w.closed);
      EXPECT_LT(w.startPs, w.endPs);
    }
  }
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
