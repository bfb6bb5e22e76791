// Faults on the multiprocessor path, each run to a defined end: every
// allocation of a boot and its MP services workload failing in turn, and
// an AP that never answers its restart, one that answers late, one that
// faults inside a procedure, one that never answers at all and one that
// starts without being counted. None hangs or crashes; each case states
// the end it reaches, and the processor table is left consistent.
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>

#include "interrupts/gdt.h"
#include "mp/processor_table.h"
#include "platform/cpu.h"
#include "platform/efi/status.h"
#include "platform/local_apic.h"
#include "sim/firmware/services/memory_services.h"
#include "tests/mp/mp_services_rig.h"

namespace {

using namespace mp_services_test;

constexpr uint64_t kSignalLimitUs = 200'000;
constexpr uint32_t kUnimplementedMsr = 0xC0DE0001;  // no board implements it
constexpr uint8_t kFaultyApic = 2;
constexpr uint32_t kNoApic = ~0u;
// What a workload saw: each call's status and how often its event came.
struct Workload {
  EFI_STATUS entry = EFI_NOT_STARTED;
  bool served = false;  // the MP services protocol was found
  uint8_t processors = 0;
  EFI_STATUS allWithEvent = EFI_NOT_STARTED, thisAp = EFI_NOT_STARTED, allBlocking = EFI_NOT_STARTED,
             switchBsp = EFI_NOT_STARTED;
  uint32_t signals = 0;
  uint32_t targetApic = 0;  // of StartupThisAP and SwitchBSP
};

// A non-blocking StartupAllAPs awaited through its event, StartupThisAP on
// the faulty APIC's slot, a blocking StartupAllAPs and a SwitchBSP to that
// slot with the old BSP kept awake, on the BSP after the boot.
void RunWorkload(Booted& b, EFI_AP_PROCEDURE procedure, Workload* w) {
  w->entry = b.entryStatus;
  w->served = b.mp != nullptr;
  if (!w->served) return;
  w->processors = mProcessorTable->ProcessorCount;
  EFI_EVENT event = NewRecordingEvent(b.st);
  w->allWithEvent = b.mp->StartupAllAPs(b.mp, procedure, false, event, 0, nullptr, nullptr);
  WaitForSignal(b.st, kSignalLimitUs);
  UINTN target = 0;
  while (target < w->processors && mProcessorTable->Slots[target].ApicId != kFaultyApic) ++target;
  if (target == w->processors) target = mProcessorTable->BspIndex == 0 ? 1 : 0;  // not in the table
  // A table of the BSP alone has no AP: the calls are refused as out of range.
  if (target >= w->processors) target = w->processors;
  w->targetApic = target < w->processors ? mProcessorTable->Slots[target].ApicId : kNoApic;
  w->thisAp = b.mp->StartupThisAP(b.mp, procedure, target, nullptr, 0, nullptr, nullptr);
  w->allBlocking = b.mp->StartupAllAPs(b.mp, procedure, false, nullptr, 0, nullptr, nullptr);
  w->switchBsp = b.mp->SwitchBSP(b.mp, target, true);
  b.st->BootServices->RestoreTPL(b.st->BootServices->RaiseTPL(TPL_HIGH_LEVEL));
  b.st->BootServices->Stall(kSignalLimitUs);  // a second signal, a late AP: time to show
  w->signals = gSignalled.count;
}

// After any run that completed: nothing outstanding, HaltedCount the slots
// that read parked, one BSP mark at BspIndex.
void ExpectConsistentTable(const std::string& where) {
  const PROCESSOR_TABLE* t = mProcessorTable;
  ASSERT_NE(t, nullptr) << where;
  uint8_t parked = 0, marks = 0;
  for (uint8_t i = 0; i < t->ProcessorCount; ++i) {
    parked += i != t->BspIndex && t->Slots[i].State == kApParked ? 1 : 0;
    marks += t->Slots[i].Procedure == kBspSlotMark ? 1 : 0;
    if (i != t->BspIndex) {
      EXPECT_EQ(t->Slots[i].Procedure, 0u) << where << ": slot " << int{i};
    }
  }
  EXPECT_EQ(t->BusyCount, 0) << where;
  EXPECT_EQ(t->HaltedCount, parked) << where;
  EXPECT_EQ(marks, 1) << where;
  EXPECT_EQ(t->Slots[t->BspIndex].Procedure, kBspSlotMark) << where;
}

std::string Name(EFI_STATUS s) {
  char text[24];
  snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(s));
  return s == EFI_SUCCESS ? "SUCCESS" : s == EFI_NOT_READY ? "NOT_READY" : s == EFI_NOT_STARTED ? "-" : text;
}

std::string Describe(const Workload& w) {
  return "entry " + Name(w.entry) + (w.served ? "" : ", no MP services") + ", " +
         std::to_string(w.processors) + " in the table, StartupAllAPs+event " + Name(w.allWithEvent) +
         ", StartupThisAP " + Name(w.thisAp) + ", StartupAllAPs " + Name(w.allBlocking) + ", SwitchBSP " +
         Name(w.switchBsp) + ", " + std::to_string(w.signals) + " signal(s)";
}

// Each allocation the boot and the workload make fails in turn, from the
// first to the last that a clean run makes. Every run completes; a failed
// allocation may cost the driver its processor table or its protocol, but
// a request it accepts still runs, its event comes exactly once, and the
// table is consistent at the end.
TEST(DeterministicFaultInjection, EachAllocationFailingInTurnEndsInADefinedState) {
  const nlohmann::json clean = BoardJson({0, 1, 2, 3}, 1);
  uint64_t allocations = 0;
  {
    BootedMachine m(clean, 1, {.trace = false});
    Workload w;
    auto run = m.Boot([&](Booted& b) { RunWorkload(b, &RecordRun, &w); });
    ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << mp_services_test::Describe(run);
    ASSERT_EQ(w.allWithEvent, EFI_SUCCESS);
    allocations = m.firmware().Get<sim::fw::MemoryServices>().records().size();
  }
  ASSERT_GT(allocations, 3u);
  for (uint64_t k = 1; k <= allocations; ++k) {
    nlohmann::json board = clean;
    board["allocation_faults"] = {{"fail_nth", k}};
    BootedMachine m(board, 1, {.trace = false});
    Workload w;
    auto run = m.Boot([&](Booted& b) { RunWorkload(b, &RecordRun, &w); });
    const auto& records = m.firmware().Get<sim::fw::MemoryServices>().records();
    const std::string where =
        "allocation " + std::to_string(k) + " of " + std::to_string(allocations) +
        (k <= records.size() ? " (" + std::to_string(records[k - 1].size) + " bytes)" : "");
    // The driver may stop the boot on purpose: a fatal stop with its code.
    if (run.end == sim::RunEnd::kFatalStop) {
      ASSERT_TRUE(run.fatalStopCode.has_value()) << where;
      std::cout << where << " failed: fatal stop, code 0x" << std::hex << *run.fatalStopCode << std::dec
                << "\n";
      continue;
    }
    ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << where << ": " << mp_services_test::Describe(run);
    std::cout << where << " failed: " << Describe(w) << "\n";
    if (!w.served) continue;
    ExpectConsistentTable(where);
    EXPECT_EQ(w.signals, w.allWithEvent == EFI_SUCCESS ? 1u : 0u) << where;
    // A blocking StartupAllAPs that was accepted ran once more on every AP
    // in the table; none ran on an APIC the table does not hold.
    std::set<uint32_t> inTable;
    for (uint8_t i = 0; i < w.processors; ++i) inTable.insert(uint32_t{mProcessorTable->Slots[i].ApicId});
    for (uint32_t apic = 0; apic < 4; ++apic) {
      if (!inTable.count(apic)) {
        EXPECT_EQ(gApRuns[apic].count, 0u) << where << ": APIC " << apic;
      }
    }
  }
}

// The procedure of the processor-fault cases: the faulty APIC reads an
// MSR no board implements when the case asks for it.
constinit volatile uint32_t gFaultInProcedure = 0;
EFIAPI void MaybeFault(VOID* Argument) {
  if (cpu::SharedLoad32(&gFaultInProcedure) != 0 && chipset::apic::ApicId::Read().id() == kFaultyApic)
    cpu::ReadMsr(kUnimplementedMsr);
  RecordRun(Argument);
}

struct ProcessorFault {
  std::string name;
  nlohmann::json fault;  // merged into the faulty processor's board entry
  bool faultInProcedure;
  // The end each case reaches.
  uint8_t inTable;     // processors in the table
  uint32_t runsPerAp;  // requests for all APs that each AP in the table ran
  bool faultyRuns;     // the faulty processor ran what it was given
  EFI_STATUS thisAp;   // StartupThisAP toward it (or toward slot 1 when it is not in the table)
  EFI_STATUS later;    // the blocking StartupAllAPs and the SwitchBSP after it
  uint32_t signals;    // of the first request's event
  bool roleMoves;      // SwitchBSP moved the role to its target
  bool faultyStuck;    // it stays in the exception stop, its slot busy
};
void PrintTo(const ProcessorFault& c, std::ostream* os) {
  *os << c.name;
}

class DeterministicProcessorFaults : public ::testing::TestWithParam<ProcessorFault> {};

TEST_P(DeterministicProcessorFaults, EndAsStated) {
  const ProcessorFault& c = GetParam();
  nlohmann::json board = BoardJson({0, 1, 2, 3});
  board["processors"][kFaultyApic].merge_patch(c.fault);
  BootedMachine m(board, 1, {.trace = false});
  gFaultInProcedure = c.faultInProcedure ? 1 : 0;
  Workload w;
  auto run = m.Boot([&](Booted& b) { RunWorkload(b, &MaybeFault, &w); });
  std::cout << c.name << ": " << sim::RunEndName(run.end) << ", " << Describe(w) << "\n";
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << mp_services_test::Describe(run);
  EXPECT_EQ(w.processors, c.inTable);
  EXPECT_EQ(w.allWithEvent, EFI_SUCCESS);
  EXPECT_EQ(w.signals, c.signals);
  EXPECT_EQ(w.thisAp, c.thisAp);
  EXPECT_EQ(w.allBlocking, c.later);
  EXPECT_EQ(w.switchBsp, c.later);
  EXPECT_EQ(m.machine().bsp().apic_id() == w.targetApic, c.roleMoves);
  std::set<uint32_t> inTable;
  for (uint8_t i = 0; i < w.processors; ++i) inTable.insert(uint32_t{mProcessorTable->Slots[i].ApicId});
  for (uint32_t apic = 1; apic < 4; ++apic) {
    uint32_t want = 0;
    if (inTable.count(apic) && (apic != kFaultyApic || c.faultyRuns))
      want = c.runsPerAp + (apic == w.targetApic && w.thisAp == EFI_SUCCESS ? 1 : 0);
    EXPECT_EQ(gApRuns[apic].count, want) << "APIC " << apic;
  }
  if (!c.faultyStuck) return ExpectConsistentTable(c.name);
  // The exception stop halts the processor with interrupts off: it never
  // clears its slot, so BusyCount keeps it and every later request that
  // needs it is refused.
  EXPECT_EQ(m.machine().processor(kFaultyApic).state, sim::RunState::kHalted);
  EXPECT_NE(mProcessorTable->Slots[kFaultyApic].Procedure, 0u);
  EXPECT_EQ(mProcessorTable->BusyCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeterministicProcessorFaults,
                         ::testing::Values(
                             // Joins at the start-up, whose wait is long, but every restart gives
                             // up on it: it stays parked and is left out of each request.
                             ProcessorFault{"NeverAnswersItsRestart",
                                            {{"answers_late_us", 10'000}},
                                            false,
                                            4,
                                            2,
                                            false,
                                            EFI_NOT_READY,
                                            EFI_SUCCESS,
                                            1,
                                            false,
                                            false},
                             // Late, but within a restart's wait: it runs every request.
                             ProcessorFault{"AnswersLate",
                                            {{"answers_late_us", 300}},
                                            false,
                                            4,
                                            2,
                                            true,
                                            EFI_SUCCESS,
                                            EFI_SUCCESS,
                                            1,
                                            true,
                                            false},
                             // Never in the table: the start-up's wait ends at its bound.
                             ProcessorFault{"NeverAnswers",
                                            {{"answers", false}},
                                            false,
                                            3,
                                            2,
                                            false,
                                            EFI_SUCCESS,
                                            EFI_SUCCESS,
                                            1,
                                            true,
                                            false},
                             // Starts but is not counted: only the counted number of slots is
                             // handed out, to the first to arrive, and the INIT stops the rest.
                             ProcessorFault{"StartsUncounted",
                                            {{"counted", false}},
                                            false,
                                            3,
                                            2,
                                            true,
                                            EFI_SUCCESS,
                                            EFI_SUCCESS,
                                            1,
                                            true,
                                            false},
                             // A general-protection fault inside the procedure ends in the
                             // exception stop: its request's event never comes, and the requests
                             // after it are refused while it holds its slot.
                             ProcessorFault{"FaultsInAProcedure", nlohmann::json::object(), true, 4, 1, false,
                                            EFI_NOT_READY, EFI_NOT_READY, 0, false, true}),
                         [](const ::testing::TestParamInfo<ProcessorFault>& info) {
                           return info.param.name;
                         });

}  // namespace
