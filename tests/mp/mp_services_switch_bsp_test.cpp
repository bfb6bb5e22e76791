// SwitchBSP on a booted driver: the role moved to AP 2 with and without the
// old BSP (WhoAmI and the processor information on the new BSP, the old
// BSP parked or idle, interrupts off on both, the legacy masks and SMI
// state as before, both local APICs and APIC base MSRs), later dispatches
// from the new BSP, a switch back, and the refusals while a processor
// still runs a procedure.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "mp/mp_services.h"
#include "mp/smi_masking.h"
#include "platform/chipset.h"
#include "platform/cpu.h"
#include "platform/msr.h"
#include "sim/devices/board_devices.h"
#include "sim/devices/smi_control.h"
#include "tests/mp/mp_services_rig.h"

namespace {

using namespace mp_services_test;
namespace port = chipset::port;

constexpr uint8_t kMasterMask = 0xB8;
constexpr uint8_t kSlaveMask = 0x8F;
constexpr uint32_t kLineFields = 0x0001A700;  // mask 16, trigger 15, polarity 13, delivery 10:8
constexpr uint32_t kExtIntUnmasked = 0x700;
constexpr uint32_t kNmiUnmasked = 0x400;
constexpr uint32_t kMasked = 0x10000;
constexpr uint64_t kBusyUs = 20'000;

// Port, MSR, MMIO (SMI byte, semaphore, local APIC) and physical-memory
// writes in the trace from `from` on.
size_t CountWrites(const sim::Machine& machine, size_t from = 0) {
  static const char* const kWriteKinds[] = {" out", "wrmsr", "mmio-write", "phys-write", "phys-copy-to"};
  size_t n = 0;
  const auto& trace = machine.trace();
  for (size_t i = from; i < trace.size(); ++i) {
    for (const char* kind : kWriteKinds) {
      if (trace[i].find(kind) != std::string::npos) {
        ++n;
        break;
      }
    }
  }
  return n;
}

bool Traced(const sim::Machine& machine, size_t from, const std::string& text) {
  const auto& trace = machine.trace();
  for (size_t i = from; i < trace.size(); ++i) {
    if (trace[i].find(text) != std::string::npos) return true;
  }
  return false;
}

struct SwitchSeen {
  EFI_STATUS status = 1;
  int runningOn = -1;
  EFI_STATUS whoStatus = 1;
  UINTN who = 99;
  UINT32 flags[4] = {};
  bool interruptsOn = true;
  uint8_t master = 0, slave = 0;
  bool smiBefore = false, smiAfter = false;
  bool masksHeldDuring = false;
  std::vector<sim::devices::SmiControl::ByteWrite> smiWrites;
  EFI_STATUS later = 1;
};

class SwitchToAp2 : public ::testing::TestWithParam<bool> {};

TEST_P(SwitchToAp2, TheRoleMovesWithInterruptsOffOnBothAndTheLinesHandedOver) {
  const bool enableOld = GetParam();
  BootedMachine m(BoardJson({0, 1, 2, 3}));
  SwitchSeen s;
  auto run = m.Boot([&](Booted& b) {
    cpu::Out8(port::kPic1Data, kMasterMask);
    cpu::Out8(port::kPic2Data, kSlaveMask);
    s.smiBefore = IsSmiEnabled();
    const size_t mark = m.machine().trace().size();
    const auto& smiWrites = m.machine().devices().smi.byte_writes();
    const size_t smiMark = smiWrites.size();
    s.status = b.mp->SwitchBSP(b.mp, 2, enableOld);
    s.smiWrites.assign(smiWrites.begin() + static_cast<std::ptrdiff_t>(smiMark), smiWrites.end());
    s.masksHeldDuring =
        Traced(m.machine(), mark, "out8 0xa1 <- 0xff") && Traced(m.machine(), mark, "out8 0x21 <- 0xff");
    s.runningOn = m.machine().CurrentProcessor().index();
    s.interruptsOn = cpu::GetInterruptState() != 0;
    s.whoStatus = b.mp->WhoAmI(b.mp, &s.who);
    for (UINTN i = 0; i < 4; ++i) {
      EFI_PROCESSOR_INFORMATION info{};
      b.mp->GetProcessorInfo(b.mp, i, &info);
      s.flags[i] = info.StatusFlag;
    }
    s.master = cpu::In8(port::kPic1Data);
    s.slave = cpu::In8(port::kPic2Data);
    s.smiAfter = IsSmiEnabled();
    b.st->BootServices->Stall(100);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(s.status, EFI_SUCCESS);
  EXPECT_EQ(s.runningOn, 2) << "the caller continues on the new BSP";
  EXPECT_EQ(s.whoStatus, EFI_SUCCESS);
  EXPECT_EQ(s.who, 2u);
  EXPECT_EQ(s.flags[2], 7u);
  EXPECT_EQ(s.flags[0], 6u);
  EXPECT_EQ(s.flags[1], 6u);
  EXPECT_EQ(s.flags[3], 6u);
  EXPECT_EQ(mProcessorTable->BspIndex, 2);
  EXPECT_EQ(mProcessorTable->Slots[2].Procedure, kBspSlotMark);
  EXPECT_EQ(mProcessorTable->BusyCount, 0);
  // Interrupts off on both, afterwards as during the exchange.
  EXPECT_FALSE(s.interruptsOn);
  EXPECT_FALSE(m.machine().processor(2).system.interruptFlag);
  EXPECT_FALSE(m.machine().processor(0).system.interruptFlag);
  EXPECT_TRUE(s.masksHeldDuring) << "every legacy line masked during the switch";
  EXPECT_EQ(s.master, kMasterMask);
  EXPECT_EQ(s.slave, kSlaveMask);
  // SMIs held off for the whole switch: the byte's disable bit set on the
  // former BSP before the target's restart, cleared on the new BSP after
  // the exchange (the restart itself finds them held off and writes nothing).
  EXPECT_TRUE(s.smiBefore);
  ASSERT_EQ(s.smiWrites.size(), 2u);
  EXPECT_EQ(s.smiWrites[0].after & chipset::smi::kDisableBit, chipset::smi::kDisableBit);
  EXPECT_EQ(s.smiWrites[0].processor, 0);
  EXPECT_EQ(s.smiWrites[1].after & chipset::smi::kDisableBit, 0);
  EXPECT_EQ(s.smiWrites[1].processor, 2);
  EXPECT_EQ(s.smiAfter, s.smiBefore);
  // The local APICs and the APIC base MSRs of both processors.
  const sim::Processor& now = m.machine().processor(2);
  const sim::Processor& former = m.machine().processor(0);
  EXPECT_EQ(now.apic.lint0 & kLineFields, kExtIntUnmasked);
  EXPECT_EQ(now.apic.lint1 & kLineFields, kNmiUnmasked);
  EXPECT_TRUE(chipset::apic::SpuriousVector(now.apic.spuriousVector).software_enable())
      << "APIC software-enabled";
  EXPECT_EQ(former.apic.lint0 & kLineFields, kMasked);
  EXPECT_EQ(former.apic.lint1 & kLineFields, kMasked);
  EXPECT_TRUE(msr::ApicBase(now.msrs.Peek(msr::ApicBase::kNumber).value_or(0)).bsp());
  EXPECT_FALSE(msr::ApicBase(former.msrs.Peek(msr::ApicBase::kNumber).value_or(0)).bsp());
  // The old BSP: idle in its own slot, or parked.
  EXPECT_EQ(mProcessorTable->Slots[0].Procedure, 0u);
  if (enableOld) {
    EXPECT_EQ(mProcessorTable->Slots[0].State, kApAwake);
    EXPECT_EQ(former.state, sim::RunState::kRunning);
    EXPECT_EQ(mProcessorTable->HaltedCount, 2);
  } else {
    EXPECT_EQ(mProcessorTable->Slots[0].State, kApParked);
    EXPECT_EQ(former.state, sim::RunState::kHalted);
    EXPECT_EQ(mProcessorTable->HaltedCount, 3);
  }
  EXPECT_EQ(mApEnabled[0], 1);
  EXPECT_EQ(mApEnabled[2], 1);
}

INSTANTIATE_TEST_SUITE_P(OldBsp, SwitchToAp2, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "kept_awake" : "parked"); });

// From the new BSP the former BSP is an ordinary AP: StartupAllAPs runs on
// slots 0, 1 and 3, each WhoAmI its own; a switch back restores the role
// and the APIC set-up at slot 0.
TEST(SwitchBsp, LaterDispatchesTreatTheFormerBspAsAnApAndTheRoleCanMoveBack) {
  BootedMachine m(BoardJson({0, 1, 2, 3}));
  EFI_STATUS first = 1, all = 1, back = 1;
  int runningOnAfterBack = -1;
  UINTN whoAfterBack = 99;
  auto run = m.Boot([&](Booted& b) {
    first = b.mp->SwitchBSP(b.mp, 2, false);
    all = b.mp->StartupAllAPs(b.mp, &RecordRun, false, nullptr, 0, nullptr, nullptr);
    back = b.mp->SwitchBSP(b.mp, 0, true);
    runningOnAfterBack = m.machine().CurrentProcessor().index();
    b.mp->WhoAmI(b.mp, &whoAfterBack);
    b.st->BootServices->Stall(100);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(first, EFI_SUCCESS);
  EXPECT_EQ(all, EFI_SUCCESS);
  EXPECT_EQ(gApRuns[0].count, 1u);
  EXPECT_EQ(gApRuns[0].whoAmI, 0u);
  EXPECT_EQ(gApRuns[1].count, 1u);
  EXPECT_EQ(gApRuns[2].count, 0u) << "the new BSP runs nothing";
  EXPECT_EQ(gApRuns[3].count, 1u);
  EXPECT_EQ(back, EFI_SUCCESS);
  EXPECT_EQ(runningOnAfterBack, 0);
  EXPECT_EQ(whoAfterBack, 0u);
  EXPECT_EQ(mProcessorTable->BspIndex, 0);
  EXPECT_EQ(mProcessorTable->Slots[2].State, kApAwake) << "kept awake by EnableOldBSP";
  EXPECT_EQ(m.machine().processor(0).apic.lint0 & kLineFields, kExtIntUnmasked);
  EXPECT_EQ(m.machine().processor(2).apic.lint0 & kLineFields, kMasked);
  EXPECT_FALSE(msr::ApicBase(m.machine().processor(2).msrs.Peek(msr::ApicBase::kNumber).value_or(0)).bsp());
}

// The role there and back under many seeds: the scheduler's hold-ups make
// either side of each exchange arrive first and wait long enough to sleep
// on its flag, which the other side's arrival must wake.
TEST(SwitchBsp, TheRoleGoesThereAndBackUnderEverySeed) {
  constexpr uint64_t kSeeds = 40;
  for (uint64_t seed = 1; seed <= kSeeds; ++seed) {
    BootedMachine m(BoardJson({0, 1, 2, 3}, 0, 0x17, ExploringTimingJson()), seed, RunMode{.trace = false});
    EFI_STATUS there = 1, all = 1, back = 1;
    auto run = m.Boot([&](Booted& b) {
      there = b.mp->SwitchBSP(b.mp, 2, false);
      all = b.mp->StartupAllAPs(b.mp, &RecordRun, false, nullptr, 0, nullptr, nullptr);
      back = b.mp->SwitchBSP(b.mp, 0, true);
    });
    ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << "seed " << seed << ": " << Describe(run);
    EXPECT_EQ(there, EFI_SUCCESS) << "seed " << seed;
    EXPECT_EQ(all, EFI_SUCCESS) << "seed " << seed;
    EXPECT_EQ(back, EFI_SUCCESS) << "seed " << seed;
    EXPECT_EQ(mProcessorTable->BspIndex, 0) << "seed " << seed;
  }
}

struct BusyCase {
  const char* name;
  UINTN busyAp;
  UINTN target;
};
void PrintTo(const BusyCase& c, std::ostream* os) {
  *os << c.name;
}

class SwitchWhileBusy : public ::testing::TestWithParam<BusyCase> {};

// While an AP still runs a non-blocking procedure, the target itself or
// another, SwitchBSP answers EFI_NOT_READY before touching any port, MSR,
// SMI or interrupt state; once the procedure has finished the switch is
// made. (Handing the role procedure to a target that parks when its
// procedure ends would leave the BSP waiting with its BSP flag cleared.)
TEST_P(SwitchWhileBusy, RefusedWithNotReadyThenMadeOnceTheProcedureEnded) {
  const BusyCase& c = GetParam();
  BootedMachine m(BoardJson({0, 1, 2, 3}));
  EFI_STATUS started = 1, refused = 0, later = 1;
  size_t writesDuring = 99;
  bool interruptsAfterRefusal = false;
  uint8_t bspAfterRefusal = 0xFF;
  auto run = m.Boot([&](Booted& b) {
    EFI_EVENT event = NewRecordingEvent(b.st);
    started = b.mp->StartupThisAP(b.mp, &BusyThenRecord, c.busyAp, event, 0, reinterpret_cast<VOID*>(kBusyUs),
                                  nullptr);
    const size_t mark = m.machine().trace().size();
    refused = b.mp->SwitchBSP(b.mp, c.target, false);
    writesDuring = CountWrites(m.machine(), mark);
    interruptsAfterRefusal = cpu::GetInterruptState() != 0;
    bspAfterRefusal = mProcessorTable->BspIndex;
    WaitForSignal(b.st, 1'000'000);
    later = b.mp->SwitchBSP(b.mp, c.target, false);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(started, EFI_SUCCESS);
  EXPECT_EQ(refused, EFI_NOT_READY);
  EXPECT_EQ(writesDuring, 0u);
  EXPECT_TRUE(interruptsAfterRefusal);
  EXPECT_EQ(bspAfterRefusal, 0);
  EXPECT_EQ(gApRuns[c.busyAp].count, 1u);
  EXPECT_EQ(later, EFI_SUCCESS);
  EXPECT_EQ(mProcessorTable->BspIndex, c.target);
}

INSTANTIATE_TEST_SUITE_P(Aps, SwitchWhileBusy,
                         ::testing::Values(BusyCase{"target_busy", 2, 2}, BusyCase{"other_ap_busy", 1, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A processor disabled as an AP and then made the BSP keeps its flag (the
// switch does not change the flags), yet as the BSP it is reported and
// counted as enabled; the former BSP keeps its own flag.
TEST(SwitchBsp, ADisabledApMadeTheBspCountsAsEnabled) {
  BootedMachine m(BoardJson({0, 1, 2, 3}));
  UINTN all = 0, enabled = 0;
  EFI_PROCESSOR_INFORMATION info{};
  EFI_STATUS status = 1;
  auto run = m.Boot([&](Booted& b) {
    b.mp->EnableDisableAP(b.mp, 2, false, nullptr);
    status = b.mp->SwitchBSP(b.mp, 2, true);
    b.mp->GetNumberOfProcessors(b.mp, &all, &enabled);
    b.mp->GetProcessorInfo(b.mp, 2, &info);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(mApEnabled[2], 0) << "the switch leaves the flags alone";
  EXPECT_EQ(all, 4u);
  EXPECT_EQ(enabled, 4u);
  EXPECT_EQ(info.StatusFlag, 7u);
}

}  // namespace
