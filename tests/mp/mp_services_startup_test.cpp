// StartupAllAPs and StartupThisAP on a booted driver: blocking, one AP
// after another, and signalled through the caller's event by the
// completion watch (never before every AP has finished); the busy
// refusals; each AP running its own request's procedure; the fallback when
// no watch can be made; and the refusal of the dispatching members called
// from an AP.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "mp/mp_services.h"
#include "platform/chipset.h"
#include "platform/cpu.h"
#include "sim/firmware/services/memory_services.h"
#include "tests/mp/mp_services_rig.h"

namespace {

using namespace mp_services_test;

constexpr uint64_t kPsPerUs = 1'000'000;
constexpr uint64_t kNonBlockingReturnUs = 1000;
constexpr uint64_t kBusyUs = 20'000;
constexpr uint64_t kSignalLimitUs = 1'000'000;

// Each processor keeps its own virtual clock, so a call's duration is
// measured on the boot processor alone: it includes the restarts before
// the hand-out (three here, one for StartupThisAP), which this allows for.
constexpr uint64_t kRestartsAllowanceUs = 100;

// Blocking: every AP ran the procedure once with the argument, with
// interrupts off, and is parked again when the call returns; FailedCpuList
// receives null.
TEST(StartupAllAps, BlockingRunsOnEveryApAndLeavesThemParked) {
  BootedMachine m(BoardJson({0, 1, 2, 3}));
  EFI_STATUS status = 1;
  UINTN* failed = reinterpret_cast<UINTN*>(0x1234);
  uint32_t runsAtReturn = 0;
  auto run = m.Boot([&](Booted& b) {
    status =
        b.mp->StartupAllAPs(b.mp, &RecordRun, false, nullptr, 0, reinterpret_cast<VOID*>(0xA11), &failed);
    runsAtReturn = RunsEnded();
    b.st->BootServices->Stall(100);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(runsAtReturn, 3u) << "blocking: every AP has finished at the return";
  for (uint8_t apic = 1; apic <= 3; ++apic) {
    EXPECT_EQ(gApRuns[apic].count, 1u) << int{apic};
    EXPECT_EQ(gApRuns[apic].argument, 0xA11u);
    EXPECT_FALSE(gApRuns[apic].interruptsOn);
    EXPECT_EQ(mProcessorTable->Slots[apic].State, kApParked);
    EXPECT_EQ(m.machine().processor(apic).state, sim::RunState::kHalted);
  }
  EXPECT_EQ(gApRuns[0].count, 0u) << "not on the BSP";
  EXPECT_EQ(mProcessorTable->HaltedCount, 3);
  EXPECT_EQ(mProcessorTable->BusyCount, 0);
}

// One AP after another in ascending slot order, each finished before the
// next starts; with a WaitEvent the call still blocks and the event has
// been signalled by the return.
TEST(StartupAllAps, SingleThreadRunsTheApsInSlotOrderAndSignalsBeforeReturning) {
  BootedMachine m(BoardJson({6, 0, 4, 2}, 1));  // slots: 0->APIC 0 (BSP), 2, 4, 6
  EFI_STATUS status = 1;
  uint32_t signalledAtReturn = 0, runsAtSignal = 0;
  auto run = m.Boot([&](Booted& b) {
    EFI_EVENT event = NewRecordingEvent(b.st);
    status =
        b.mp->StartupAllAPs(b.mp, &BusyThenRecord, true, event, 0, reinterpret_cast<VOID*>(100), nullptr);
    signalledAtReturn = gSignalled.count;
    runsAtSignal = gSignalled.runsEnded;
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(signalledAtReturn, 1u);
  EXPECT_EQ(runsAtSignal, 3u);
  EXPECT_EQ(gApRuns[2].order, 1u);
  EXPECT_EQ(gApRuns[4].order, 2u);
  EXPECT_EQ(gApRuns[6].order, 3u);
  EXPECT_EQ(gApRuns[4].endedAtStart, 1u) << "one at a time";
  EXPECT_EQ(gApRuns[6].endedAtStart, 2u) << "one at a time";
}

struct NonBlockingCase {
  const char* name;
  uint64_t busyUs;  // 0: RecordRun, which ends at once
};
void PrintTo(const NonBlockingCase& c, std::ostream* os) {
  *os << c.name;
}

class NonBlocking : public ::testing::TestWithParam<NonBlockingCase> {};

// Returns about 1000 us after the hand-out, while the procedures may still
// run; the event is signalled once every AP has finished and not before,
// also when the procedures end at once (a watch that looked before the
// hand-out would signal with no AP run).
TEST_P(NonBlocking, ReturnsAfterAboutOneMillisecondAndSignalsOnceEveryApHasFinished) {
  const NonBlockingCase& c = GetParam();
  BootedMachine m(BoardJson({0, 1, 2, 3}));
  EFI_STATUS status = 1;
  uint64_t calledPs = 0, returnedPs = 0;
  uint32_t signalledAtReturn = 99;
  bool signalled = false;
  auto run = m.Boot([&](Booted& b) {
    EFI_EVENT event = NewRecordingEvent(b.st);
    EFI_AP_PROCEDURE procedure = c.busyUs != 0 ? &BusyThenRecord : &RecordRun;
    calledPs = m.machine().CurrentProcessor().clock.ps();
    status =
        b.mp->StartupAllAPs(b.mp, procedure, false, event, 0, reinterpret_cast<VOID*>(c.busyUs), nullptr);
    returnedPs = m.machine().CurrentProcessor().clock.ps();
    signalledAtReturn = gSignalled.count;
    signalled = WaitForSignal(b.st, kSignalLimitUs);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(status, EFI_SUCCESS);
  ASSERT_TRUE(signalled);
  EXPECT_EQ(gSignalled.count, 1u);
  EXPECT_EQ(gSignalled.runsEnded, 3u) << "signalled before every AP had finished";
  const uint64_t elapsedUs = (returnedPs - calledPs) / kPsPerUs;
  EXPECT_GE(elapsedUs, kNonBlockingReturnUs);
  EXPECT_LE(elapsedUs, kNonBlockingReturnUs + kRestartsAllowanceUs) << "about 1000 us after the hand-out";
  if (c.busyUs > kNonBlockingReturnUs) {
    EXPECT_EQ(signalledAtReturn, 0u) << "returned while the APs still run";
  }
}

INSTANTIATE_TEST_SUITE_P(Procedures, NonBlocking,
                         ::testing::Values(NonBlockingCase{"busy_20ms", kBusyUs},
                                           NonBlockingCase{"at_once", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A single processor: nothing to hand out, success, and the event is
// signalled at the watch's first tick.
TEST(StartupAllAps, OneProcessorSucceedsAndSignalsTheEvent) {
  BootedMachine m(BoardJson({0}));
  EFI_STATUS status = 1;
  bool signalled = false;
  auto run = m.Boot([&](Booted& b) {
    EFI_EVENT event = NewRecordingEvent(b.st);
    status = b.mp->StartupAllAPs(b.mp, &RecordRun, false, event, 0, nullptr, nullptr);
    signalled = WaitForSignal(b.st, 100);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_TRUE(signalled);
  EXPECT_EQ(gApRuns[0].count, 0u);
}

// While one AP still runs an earlier non-blocking request, StartupAllAPs
// is refused and the earlier request's records stay; once it has finished,
// StartupAllAPs runs.
TEST(StartupAllAps, RefusedWhileAnApStillRunsAnEarlierRequest) {
  BootedMachine m(BoardJson({0, 1, 2, 3}));
  EFI_STATUS first = 1, refused = 0, later = 1;
  AP_PROCEDURE_RECORD kept{};
  auto run = m.Boot([&](Booted& b) {
    EFI_EVENT event = NewRecordingEvent(b.st);
    first =
        b.mp->StartupThisAP(b.mp, &BusyThenRecord, 2, event, 0, reinterpret_cast<VOID*>(kBusyUs), nullptr);
    refused = b.mp->StartupAllAPs(b.mp, &RecordRun, false, nullptr, 0, reinterpret_cast<VOID*>(7), nullptr);
    kept = mApProcedureRecord[2];
    WaitForSignal(b.st, kSignalLimitUs);
    later = b.mp->StartupAllAPs(b.mp, &RecordRun, false, nullptr, 0, reinterpret_cast<VOID*>(7), nullptr);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(first, EFI_SUCCESS);
  EXPECT_EQ(refused, EFI_NOT_READY);
  EXPECT_EQ(kept.Procedure, reinterpret_cast<uint64_t>(&BusyThenRecord));
  EXPECT_EQ(kept.Argument, kBusyUs);
  EXPECT_EQ(later, EFI_SUCCESS);
  EXPECT_EQ(gApRuns[1].count, 1u);
  EXPECT_EQ(gApRuns[2].count, 2u);
  EXPECT_EQ(gApRuns[2].argument, 7u);
  EXPECT_EQ(gApRuns[3].count, 1u);
}

// StartupThisAP blocking: only that AP runs, Finished TRUE; non-blocking:
// returns 1000 us after the hand-out with Finished FALSE while the
// procedure runs, and the event is signalled once it has finished.
TEST(StartupThisAp, BlockingAndNonBlockingOnOneAp) {
  BootedMachine m(BoardJson({0, 1, 2, 3}));
  EFI_STATUS blocking = 1, nonBlocking = 1;
  BOOLEAN finishedBlocking = 0, finishedNonBlocking = 1;
  uint64_t calledPs = 0, returnedPs = 0;
  uint32_t signalledAtReturn = 99;
  bool signalled = false;
  auto run = m.Boot([&](Booted& b) {
    blocking = b.mp->StartupThisAP(b.mp, &RecordRun, 1, nullptr, 0, reinterpret_cast<VOID*>(0x51),
                                   &finishedBlocking);
    EFI_EVENT event = NewRecordingEvent(b.st);
    calledPs = m.machine().CurrentProcessor().clock.ps();
    nonBlocking = b.mp->StartupThisAP(b.mp, &BusyThenRecord, 3, event, 0, reinterpret_cast<VOID*>(kBusyUs),
                                      &finishedNonBlocking);
    returnedPs = m.machine().CurrentProcessor().clock.ps();
    signalledAtReturn = gSignalled.count;
    signalled = WaitForSignal(b.st, kSignalLimitUs);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(blocking, EFI_SUCCESS);
  EXPECT_TRUE(finishedBlocking);
  EXPECT_EQ(gApRuns[1].count, 1u);
  EXPECT_EQ(gApRuns[1].argument, 0x51u);
  EXPECT_EQ(gApRuns[1].whoAmI, 1u);
  EXPECT_EQ(gApRuns[2].count, 0u);
  EXPECT_EQ(nonBlocking, EFI_SUCCESS);
  EXPECT_FALSE(finishedNonBlocking);
  const uint64_t elapsedUs = (returnedPs - calledPs) / kPsPerUs;
  EXPECT_GE(elapsedUs, kNonBlockingReturnUs);
  EXPECT_LE(elapsedUs, kNonBlockingReturnUs + kRestartsAllowanceUs);
  EXPECT_EQ(signalledAtReturn, 0u);
  ASSERT_TRUE(signalled);
  EXPECT_EQ(gApRuns[3].count, 1u);
  EXPECT_EQ(gSignalled.runsEnded, 2u) << "AP 1's run and AP 3's";
}

// Two non-blocking requests to two APs: each AP runs its own request's
// procedure and argument, and the first AP's record is not overwritten by
// the second request.
TEST(StartupThisAp, EachApRunsTheRequestThatDispatchedIt) {
  BootedMachine m(BoardJson({0, 1, 2, 3}));
  EFI_STATUS first = 1, second = 1, busy = 0;
  AP_PROCEDURE_RECORD firstRecord{};
  auto run = m.Boot([&](Booted& b) {
    EFI_EVENT e1 = NewRecordingEvent(b.st);
    EFI_EVENT e2 = NewRecordingEvent(b.st);
    first = b.mp->StartupThisAP(b.mp, &BusyThenRecord, 1, e1, 0, reinterpret_cast<VOID*>(kBusyUs), nullptr);
    second = b.mp->StartupThisAP(b.mp, &RecordRun, 2, e2, 0, reinterpret_cast<VOID*>(0x22), nullptr);
    busy = b.mp->StartupThisAP(b.mp, &RecordRun, 1, nullptr, 0, nullptr, nullptr);
    firstRecord = mApProcedureRecord[1];
    for (int i = 0; i < 2; ++i) {
      gSignalled.count = 0;
      WaitForSignal(b.st, kSignalLimitUs);
    }
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(first, EFI_SUCCESS);
  EXPECT_EQ(second, EFI_SUCCESS);
  EXPECT_EQ(busy, EFI_NOT_READY) << "AP 1 is still busy";
  EXPECT_EQ(firstRecord.Procedure, reinterpret_cast<uint64_t>(&BusyThenRecord));
  EXPECT_EQ(firstRecord.Argument, kBusyUs);
  EXPECT_EQ(gApRuns[1].count, 1u);
  EXPECT_EQ(gApRuns[1].argument, kBusyUs);
  EXPECT_EQ(gApRuns[2].count, 1u);
  EXPECT_EQ(gApRuns[2].argument, 0x22u);
}

// The number of allocations a default boot of `board` makes.
uint64_t BootAllocations(const nlohmann::json& board) {
  BootedMachine m(board);
  m.Boot(nullptr);
  return m.firmware().Get<sim::fw::MemoryServices>().records().size();
}

struct FallbackCase {
  const char* name;
  bool all;  // StartupAllAPs, else StartupThisAP on AP 2
};
void PrintTo(const FallbackCase& c, std::ostream* os) {
  *os << c.name;
}

class WatchFails : public ::testing::TestWithParam<FallbackCase> {};

// The completion watch's pool is the first allocation after the boot; when
// it fails, the request completes before the return and the event has been
// signalled by then.
TEST_P(WatchFails, TheRequestCompletesAndSignalsBeforeReturning) {
  nlohmann::json board = BoardJson({0, 1, 2, 3});
  const uint64_t boot = BootAllocations(board);
  board["allocation_faults"] = {{"fail_nth", boot + 1}};
  BootedMachine m(board);
  EFI_STATUS status = 1;
  uint32_t signalledAtReturn = 0, runsAtSignal = 0;
  auto run = m.Boot([&](Booted& b) {
    EFI_EVENT event = NewRecordingEvent(b.st);
    VOID* argument = reinterpret_cast<VOID*>(kBusyUs);
    status = GetParam().all ? b.mp->StartupAllAPs(b.mp, &BusyThenRecord, false, event, 0, argument, nullptr)
                            : b.mp->StartupThisAP(b.mp, &BusyThenRecord, 2, event, 0, argument, nullptr);
    signalledAtReturn = gSignalled.count;
    runsAtSignal = gSignalled.runsEnded;
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  bool injected = false;
  for (const auto& r : m.firmware().Get<sim::fw::MemoryServices>().records()) injected |= r.injected;
  ASSERT_TRUE(injected);
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(signalledAtReturn, 1u);
  EXPECT_EQ(runsAtSignal, GetParam().all ? 3u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Members, WatchFails,
                         ::testing::Values(FallbackCase{"startup_all_aps", true},
                                           FallbackCase{"startup_this_ap", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a procedure saw when it called the dispatching members from an AP.
struct FromAp {
  EFI_STATUS all = 0, one = 0, sw = 0;
  uint32_t apic = 0;
};
constinit FromAp gFromAp = {};

EFIAPI void CallDispatchersFromAp(VOID*) {
  EFI_MP_SERVICES_PROTOCOL* p = &mMpServices.Protocol;
  gFromAp.apic = chipset::apic::ApicId::Read().id();
  gFromAp.all = p->StartupAllAPs(p, &RecordRun, false, nullptr, 0, nullptr, nullptr);
  gFromAp.one = p->StartupThisAP(p, &RecordRun, 3, nullptr, 0, nullptr, nullptr);
  gFromAp.sw = p->SwitchBSP(p, 2, 0);
}

// Called from an AP, StartupAllAPs, StartupThisAP and SwitchBSP answer
// EFI_DEVICE_ERROR and change nothing: no procedure runs, the records of the
// other slots, the role and the legacy masks stay.
TEST(FromAnAp, TheDispatchingMembersAnswerDeviceErrorAndChangeNothing) {
  BootedMachine m(BoardJson({0, 1, 2, 3}));
  gFromAp = {};
  EFI_STATUS status = 1;
  uint8_t masksBefore[2] = {}, masksAfter[2] = {};
  AP_PROCEDURE_RECORD record3{};
  auto run = m.Boot([&](Booted& b) {
    masksBefore[0] = cpu::In8(chipset::port::kPic1Data);
    masksBefore[1] = cpu::In8(chipset::port::kPic2Data);
    status = b.mp->StartupThisAP(b.mp, &CallDispatchersFromAp, 1, nullptr, 0, nullptr, nullptr);
    record3 = mApProcedureRecord[3];
    masksAfter[0] = cpu::In8(chipset::port::kPic1Data);
    masksAfter[1] = cpu::In8(chipset::port::kPic2Data);
    b.st->BootServices->Stall(100);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(gFromAp.apic, 1u);
  EXPECT_EQ(gFromAp.all, EFI_DEVICE_ERROR);
  EXPECT_EQ(gFromAp.one, EFI_DEVICE_ERROR);
  EXPECT_EQ(gFromAp.sw, EFI_DEVICE_ERROR);
  EXPECT_EQ(record3.Procedure, 0u) << "no record written for slot 3";
  for (uint8_t a = 0; a <= 3; ++a) EXPECT_EQ(gApRuns[a].count, 0u) << int{a};
  EXPECT_EQ(mProcessorTable->BspIndex, 0);
  EXPECT_EQ(masksAfter[0], masksBefore[0]);
  EXPECT_EQ(masksAfter[1], masksBefore[1]);
  EXPECT_EQ(mProcessorTable->BusyCount, 0);
}

}  // namespace
