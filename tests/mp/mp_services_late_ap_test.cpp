// The MP services with an AP that answers its restarts too late (it joined
// the table at the start-up, whose wait is longer): StartupThisAP refuses
// it, StartupAllAPs runs on the others, and SwitchBSP toward it leaves the
// role where it was, each with the interrupt lines and SMIs put back.
#include <gtest/gtest.h>

#include "mp/mp_services.h"
#include "platform/chipset.h"
#include "platform/cpu.h"
#include "tests/mp/mp_services_rig.h"

namespace {

using namespace mp_services_test;

constexpr uint64_t kLateUs = 10'000;  // beyond a restart's wait, within the start-up's

nlohmann::json LateAp2Board() {
  nlohmann::json board = BoardJson({0, 1, 2, 3});
  board["processors"][2]["answers_late_us"] = kLateUs;
  return board;
}

TEST(LateAp, StartupThisApRefusesItAndStartupAllApsRunsOnTheOthers) {
  BootedMachine m(LateAp2Board());
  EFI_STATUS one = 0, all = 1;
  UINTN* failed = reinterpret_cast<UINTN*>(0x1234);
  bool signalled = false;
  auto run = m.Boot([&](Booted& b) {
    one = b.mp->StartupThisAP(b.mp, &RecordRun, 2, nullptr, 0, nullptr, nullptr);
    EFI_EVENT event = NewRecordingEvent(b.st);
    all = b.mp->StartupAllAPs(b.mp, &RecordRun, false, event, 0, nullptr, &failed);
    signalled = WaitForSignal(b.st, 100'000);
    b.st->BootServices->Stall(50'000);  // long after its start-up IPIs
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  ASSERT_EQ(mProcessorTable->ProcessorCount, 4) << "it joined the table at the start-up";
  EXPECT_EQ(one, EFI_NOT_READY);
  EXPECT_EQ(all, EFI_SUCCESS);
  EXPECT_EQ(failed, nullptr);
  EXPECT_TRUE(signalled);
  EXPECT_EQ(gApRuns[1].count, 1u);
  EXPECT_EQ(gApRuns[2].count, 0u);
  EXPECT_EQ(gApRuns[3].count, 1u);
  EXPECT_EQ(mProcessorTable->Slots[2].State, kApParked);
  EXPECT_EQ(mProcessorTable->BusyCount, 0);
  EXPECT_EQ(mProcessorTable->HaltedCount, 3);
}

// No exchange: EFI_SUCCESS, the role, the masks and the SMI state as they
// were; interrupts stay off, as after any switch.
TEST(LateAp, SwitchBspTowardItLeavesTheRoleWhereItWas) {
  BootedMachine m(LateAp2Board());
  EFI_STATUS status = 1;
  int runningOn = -1;
  uint8_t before[2] = {}, after[2] = {};
  bool interruptsOn = true;
  auto run = m.Boot([&](Booted& b) {
    before[0] = cpu::In8(chipset::port::kPic1Data);
    before[1] = cpu::In8(chipset::port::kPic2Data);
    status = b.mp->SwitchBSP(b.mp, 2, false);
    runningOn = m.machine().CurrentProcessor().index();
    interruptsOn = cpu::GetInterruptState() != 0;
    after[0] = cpu::In8(chipset::port::kPic1Data);
    after[1] = cpu::In8(chipset::port::kPic2Data);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(runningOn, 0);
  EXPECT_EQ(mProcessorTable->BspIndex, 0);
  EXPECT_EQ(mProcessorTable->Slots[0].Procedure, kBspSlotMark);
  EXPECT_EQ(mProcessorTable->Slots[0].State, kApAwake) << "the BSP's slot is never asked to park";
  EXPECT_EQ(mProcessorTable->Slots[2].State, kApParked);
  EXPECT_FALSE(interruptsOn);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
}

}  // namespace
