// SyncMsrsToAllProcessors on booted boards of both families: every
// application processor ends with the boot processor's values of the list,
// written in list order with interrupts and caches off, SYSCFG as the boot
// processor's own with bit 19 clear; a snapshot not yet valid is refused;
// disabled processors are reached, one whose restart fails is passed over,
// and a busy processor is waited for instead of skipping the request.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "mp/mp_services.h"
#include "mtrr/memory_attributes.h"
#include "mtrr/msr_snapshot.h"
#include "mtrr/msr_sync.h"
#include "mtrr/mtrr_registers.h"
#include "platform/control_registers.h"
#include "platform/cpu.h"
#include "platform/msr.h"
#include "tests/mp/mp_services_rig.h"

namespace {

using namespace mp_services_test;

constexpr uint64_t kStaleBit = uint64_t{1} << 40;  // makes an AP's value differ from the BSP's
constexpr uint64_t kSyscfgBit19 = msr::Syscfg().set_mtrr_fix_dram_mod_en(true).value();
constexpr uint64_t kVariableBaseTypeField = 0xFF;                 // a variable-range base's memory type
constexpr uint64_t kBspFixedWithRouting = 0x0618061E1E06180EULL;  // types and routing bits byte by byte

std::vector<uint32_t> ListOf(bool family15h) {
  MSR_SNAPSHOT s;
  FillMsrSnapshotList(&s, family15h);
  return {s.Msr, s.Msr + s.Count};
}

struct Write {
  uint32_t msr;
  bool cachesOff;
  bool interruptsOn;
};

// Records every write of the list's MSRs and of the default-type MSR on
// processor `index`, with the processor's cache and interrupt state.
void RecordWrites(sim::Machine& machine, int index, const std::vector<uint32_t>& list,
                  std::map<int, std::vector<Write>>* writes) {
  sim::Processor& p = machine.processor(index);
  std::vector<uint32_t> numbers = list;
  numbers.push_back(msr::MtrrDefType::kNumber);
  for (uint32_t n : numbers) {
    p.msrs.SetWriteHook(n, [&p, n, index, writes](uint64_t, uint64_t written) {
      (*writes)[index].push_back({n, cr::Cr0(p.system.cr0).cd(), p.system.interruptFlag});
      return written;
    });
  }
}

// Gives the BSP its own fixed-range bytes and SYSCFG, and every AP values
// that differ from the BSP's in every MSR of the list.
void Diverge(sim::Machine& machine, const std::vector<uint32_t>& list, uint64_t bspSyscfg) {
  sim::Processor& bsp = machine.bsp();
  for (uint32_t fixed : msr::kFixedRangeMtrrs) bsp.msrs.Poke(fixed, kBspFixedWithRouting);
  bsp.msrs.Poke(msr::Syscfg::kNumber, bspSyscfg);
  for (int i = 0; i < 4; ++i) {
    if (i == bsp.index()) continue;
    for (uint32_t n : list) machine.processor(i).msrs.Poke(n, bsp.msrs.Peek(n).value() ^ kStaleBit);
  }
}

struct SyncCase {
  const char* name;
  uint8_t family;
  int bsp;
  uint64_t bspSyscfg;
};
void PrintTo(const SyncCase& c, std::ostream* os) {
  *os << c.name;
}

class Sync : public ::testing::TestWithParam<SyncCase> {};

TEST_P(Sync, EveryApEndsWithTheBspsValuesInListOrder) {
  const SyncCase& c = GetParam();
  const bool f15 = c.family == 0x15;
  const std::vector<uint32_t> list = ListOf(f15);
  ASSERT_EQ(list.size(), f15 ? 36u : 33u);
  BootedMachine m(BoardJson({0, 1, 2, 3}, c.bsp, c.family));
  std::map<int, std::vector<Write>> writes;
  EFI_STATUS status = 1;
  auto run = m.Boot([&](Booted&) {
    Diverge(m.machine(), list, c.bspSyscfg);
    for (int i = 0; i < 4; ++i) {
      if (i != c.bsp) RecordWrites(m.machine(), i, list, &writes);
    }
    status = SyncMsrsToAllProcessors();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(status, EFI_SUCCESS);
  const uint64_t expectedSyscfg = c.bspSyscfg & ~kSyscfgBit19;
  sim::Processor& bsp = m.machine().bsp();
  EXPECT_EQ(bsp.msrs.Peek(msr::Syscfg::kNumber), expectedSyscfg) << "the BSP ends with bit 19 clear";
  // Around the list: the default type off, SYSCFG opened; after it SYSCFG
  // closed and the default type back on.
  std::vector<uint32_t> expectedOrder = {msr::MtrrDefType::kNumber, msr::Syscfg::kNumber};
  expectedOrder.insert(expectedOrder.end(), list.begin(), list.end());
  expectedOrder.push_back(msr::Syscfg::kNumber);
  expectedOrder.push_back(msr::MtrrDefType::kNumber);
  for (int i = 0; i < 4; ++i) {
    if (i == c.bsp) continue;
    sim::Processor& ap = m.machine().processor(i);
    for (uint32_t n : list) {
      const uint64_t want = n == msr::Syscfg::kNumber ? expectedSyscfg : bsp.msrs.Peek(n).value();
      EXPECT_EQ(ap.msrs.Peek(n), want) << "cpu" << i << " MSR 0x" << std::hex << n;
    }
    EXPECT_EQ(ap.msrs.Peek(msr::MtrrDefType::kNumber), 0xC00u) << "cpu" << i;
    std::vector<uint32_t> order;
    for (const Write& w : writes[i]) {
      order.push_back(w.msr);
      EXPECT_TRUE(w.cachesOff) << "cpu" << i << " wrote 0x" << std::hex << w.msr << " with caches on";
      EXPECT_FALSE(w.interruptsOn) << "cpu" << i << " wrote 0x" << std::hex << w.msr << " with interrupts on";
    }
    EXPECT_EQ(order, expectedOrder) << "cpu" << i;
    EXPECT_FALSE(cr::Cr0(ap.system.cr0).cd()) << "caches back on, cpu" << i;
  }
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, Sync,
                         ::testing::Values(SyncCase{"family15h_bit18_set", 0x15, 0, 0x00140000},
                                           SyncCase{"family17h_bit18_clear", 0x17, 0, 0x00100000},
                                           SyncCase{"family17h_bsp_in_slot2_bit19_set", 0x17, 2, 0x001C0000},
                                           SyncCase{"family15h_bit18_clear_bit19_set", 0x15, 1, 0x00180000}),
                         [](const ::testing::TestParamInfo<SyncCase>& info) {
                           return std::string(info.param.name);
                         });

// An AP given a snapshot the BSP has not captured yet refuses it and
// writes nothing.
constinit MSR_SNAPSHOT gUncaptured = {};
constinit EFI_STATUS gApStatus = 0;
EFIAPI void RestoreUncaptured(VOID*) {
  gApStatus = CaptureOrRestoreMsrs(&gUncaptured);
}

TEST(Sync, AnApRefusesASnapshotNotYetValid) {
  const std::vector<uint32_t> list = ListOf(false);
  BootedMachine m(BoardJson({0, 1}));
  std::map<int, std::vector<Write>> writes;
  EFI_STATUS call = 1;
  auto run = m.Boot([&](Booted& b) {
    FillMsrSnapshotList(&gUncaptured, false);
    for (uint32_t i = 0; i < gUncaptured.Count; ++i) gUncaptured.Value[i] = 0;
    RecordWrites(m.machine(), 1, list, &writes);
    call = b.mp->StartupThisAP(b.mp, &RestoreUncaptured, 1, nullptr, 0, nullptr, nullptr);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(call, EFI_SUCCESS);
  EXPECT_EQ(gApStatus, EFI_ACCESS_DENIED);
  EXPECT_TRUE(writes[1].empty());
  EXPECT_EQ(m.machine().processor(1).msrs.Peek(msr::Syscfg::kNumber),
            m.machine().bsp().msrs.Peek(msr::Syscfg::kNumber));
}

// RestoreMsrs on a processor that runs with interrupts on (the boot
// processor here): off for the writes, on again afterwards; off stays off.
TEST(Sync, RestoreKeepsInterruptsOffForItsWritesAndPutsThemBack) {
  const std::vector<uint32_t> list = ListOf(false);
  for (bool interruptsOn : {true, false}) {
    BootedMachine m(BoardJson({0, 1}));
    std::map<int, std::vector<Write>> writes;
    bool after = !interruptsOn;
    auto run = m.Boot([&](Booted&) {
      MSR_SNAPSHOT s;
      FillMsrSnapshotList(&s, false);
      for (uint32_t i = 0; i < s.Count; ++i) s.Value[i] = m.machine().bsp().msrs.Peek(s.Msr[i]).value();
      RecordWrites(m.machine(), 0, list, &writes);
      if (interruptsOn) {
        cpu::EnableInterrupts();
      } else {
        cpu::DisableInterrupts();
      }
      RestoreMsrs(s.Msr, s.Value, s.Count);
      after = cpu::GetInterruptState() != 0;
    });
    ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
    EXPECT_EQ(after, interruptsOn);
    ASSERT_EQ(writes[0].size(), list.size() + 4) << "the list, SYSCFG and the default type twice more";
    for (const Write& w : writes[0]) {
      EXPECT_FALSE(w.interruptsOn) << std::hex << w.msr;
      EXPECT_TRUE(w.cachesOff) << std::hex << w.msr;
    }
  }
}

// Processors that the MP services treat differently: a disabled AP still
// receives the values; an AP that does not answer its restart keeps its
// own and the others are served; an AP still running an earlier
// non-blocking request is waited for, so the request is not refused.
struct ReachCase {
  const char* name;
  int lateAp;       // answers its restarts too late; -1 for none
  int disabledAp;   // disabled through EnableDisableAP; -1 for none
  uint64_t busyUs;  // a non-blocking request keeps every AP busy this long first; 0 for none
};
void PrintTo(const ReachCase& c, std::ostream* os) {
  *os << c.name;
}

class SyncReach : public ::testing::TestWithParam<ReachCase> {};

TEST_P(SyncReach, ApsServedAsTheirStateAllows) {
  const ReachCase& c = GetParam();
  const std::vector<uint32_t> list = ListOf(false);
  nlohmann::json board = BoardJson({0, 1, 2, 3});
  if (c.lateAp >= 0) board["processors"][c.lateAp]["answers_late_us"] = 10'000;
  BootedMachine m(board);
  EFI_STATUS status = 1, busy = 1;
  auto run = m.Boot([&](Booted& b) {
    Diverge(m.machine(), list, 0x00140000);
    if (c.disabledAp >= 0) b.mp->EnableDisableAP(b.mp, c.disabledAp, false, nullptr);
    if (c.busyUs != 0) {
      EFI_EVENT event = NewRecordingEvent(b.st);
      busy = b.mp->StartupAllAPs(b.mp, &BusyThenRecord, false, event, 0, reinterpret_cast<VOID*>(c.busyUs),
                                 nullptr);
    }
    status = SyncMsrsToAllProcessors();
    b.st->BootServices->Stall(50'000);  // past the late AP's start-up IPIs
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(status, EFI_SUCCESS);
  if (c.busyUs != 0) {
    EXPECT_EQ(busy, EFI_SUCCESS);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(gApRuns[i].count, 1u) << "the earlier request ran, cpu" << i;
  }
  sim::Processor& bsp = m.machine().bsp();
  for (int i = 1; i < 4; ++i) {
    const bool served = i != c.lateAp;
    const uint64_t want = bsp.msrs.Peek(msr::kMtrrFix4kE0000).value() ^ (served ? 0 : kStaleBit);
    EXPECT_EQ(m.machine().processor(i).msrs.Peek(msr::kMtrrFix4kE0000), want) << "cpu" << i;
    EXPECT_EQ(m.machine().processor(i).msrs.Peek(sync_msr::kVariableMtrrFirst),
              bsp.msrs.Peek(sync_msr::kVariableMtrrFirst).value() ^ (served ? 0 : kStaleBit))
        << "cpu" << i;
  }
}

INSTANTIATE_TEST_SUITE_P(States, SyncReach,
                         ::testing::Values(ReachCase{"disabled_ap", -1, 2, 0},
                                           ReachCase{"restart_fails", 2, -1, 0},
                                           ReachCase{"busy_aps", -1, -1, 3000}),
                         [](const ::testing::TestParamInfo<ReachCase>& info) {
                           return std::string(info.param.name);
                         });

// A memory-attribute commit that runs while the synchronisation waits for
// busy APs (here from the TPL_NOTIFY notification of the request that keeps
// them busy) is what the APs receive: the capture comes after the wait, so
// the older values do not undo the commit on them. From the capture to the
// dispatch the boot processor keeps interrupts off, so no notification can
// change its MSRs between the two.
EFIAPI VOID CommitWriteBack(EFI_EVENT, VOID*) {
  SetMemoryAttributes(nullptr, 0, 0x80000000, EFI_MEMORY_WB);
}

TEST(Sync, ACommitDuringTheWaitForBusyApsReachesEveryAp) {
  BootedMachine m(BoardJson({0, 1, 2, 3}));
  EFI_STATUS status = 1, busy = 1;
  std::vector<bool> captureInterruptsOn;
  auto run = m.Boot([&](Booted& b) {
    EFI_EVENT event = nullptr;
    b.st->BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &CommitWriteBack, nullptr, &event);
    busy =
        b.mp->StartupAllAPs(b.mp, &BusyThenRecord, false, event, 0, reinterpret_cast<VOID*>(3000), nullptr);
    sim::Processor& bsp = m.machine().bsp();
    bsp.msrs.SetWriteHook(msr::Syscfg::kNumber, [&bsp, &captureInterruptsOn](uint64_t, uint64_t written) {
      captureInterruptsOn.push_back(bsp.system.interruptFlag);
      return written;
    });
    const EFI_TPL old = b.st->BootServices->RaiseTPL(TPL_CALLBACK);
    status = SyncMsrsToAllProcessors();
    b.st->BootServices->RestoreTPL(old);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(busy, EFI_SUCCESS);
  EXPECT_EQ(status, EFI_SUCCESS);
  sim::Processor& bsp = m.machine().bsp();
  const uint64_t bspBase = bsp.msrs.Peek(sync_msr::kVariableMtrrFirst).value();
  EXPECT_EQ(bspBase & kVariableBaseTypeField, mtrr::kTypeWriteBack) << "the commit ran on the boot processor";
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(m.machine().processor(i).msrs.Peek(sync_msr::kVariableMtrrFirst).value(), bspBase)
        << "cpu" << i;
    EXPECT_EQ(m.machine().processor(i).msrs.Peek(sync_msr::kVariableMtrrFirst + 1),
              bsp.msrs.Peek(sync_msr::kVariableMtrrFirst + 1))
        << "cpu" << i;
  }
  // The capture's two SYSCFG writes (routing bits exposed, then put back)
  // are the boot processor's last.
  ASSERT_GE(captureInterruptsOn.size(), 2u);
  EXPECT_FALSE(captureInterruptsOn.rbegin()[0]) << "the capture ran with interrupts on";
  EXPECT_FALSE(captureInterruptsOn.rbegin()[1]) << "the capture ran with interrupts on";
}

}  // namespace
