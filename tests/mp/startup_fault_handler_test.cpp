// The start-up fault handler at machine level: application processors
// restarted with the driver's IDT raise a general-protection fault in a
// procedure that holds a spin lock; the handler shows the vector, releases
// the lock and ends the procedure as if it had finished, parking the
// processor so that the next dispatch restarts it.
#include <gtest/gtest.h>

#include "interrupts/idt.h"
#include "mp/dispatch.h"
#include "mp/slot_lock.h"
#include "mp/startup.h"
#include "mp/startup_fault_handler.h"
#include "sim/devices/board_devices.h"
#include "tests/mp/engine_platform.h"

namespace engine_test {
namespace {

constexpr uint32_t kUnimplementedMsr = 0xC0DE0001;
constexpr uint8_t kGeneralProtection = EXCEPT_X64_GP_FAULT;

constinit volatile uint8_t gRecordLock = 0;
constinit volatile uint32_t gPastTheFault = 0;

EFIAPI void FaultHoldingTheLock(uint8_t SlotIndex, uint64_t) {
  AcquireSlotLock(SlotIndex, &gRecordLock);
  cpu::ReadMsr(kUnimplementedMsr);
  cpu::LockedIncrement32(&gPastTheFault);
  ReleaseSlotLock(SlotIndex);
}

TEST(StartupFaultHandler, EndsTheFaultingProcedureReleasesItsLockAndParks) {
  EnginePlatform platform(Board({0, 1, 2}));
  ClearRuns();
  gRecordLock = 0;
  gPastTheFault = 0;
  DISPATCH_RESULT faulting = DISPATCH_RESULT::kBusy, after = DISPATCH_RESULT::kBusy;
  uint8_t busyAfterFault = 0xFF, haltedAfterFault = 0;
  platform.OnBsp([&] {
    ASSERT_EQ(InitializeIdt(), EFI_SUCCESS);
    mInterruptHandlers[kGeneralProtection] = &StartupFaultHandler;
    BuildProcessorTable();
    faulting = RunOnAllProcessors(mProcessorTable, false, true, &FaultHoldingTheLock, 0);
    busyAfterFault = mProcessorTable->BusyCount;
    ParkAllAps();
    haltedAfterFault = mProcessorTable->HaltedCount;
    after = RunOnAllProcessors(mProcessorTable, false, true, &mp_test::RecordRun, 0);
    ParkAllAps();
  });
  EXPECT_EQ(faulting, DISPATCH_RESULT::kDispatched) << "both procedures ended as if finished";
  EXPECT_EQ(busyAfterFault, 0);
  EXPECT_EQ(haltedAfterFault, 2);
  EXPECT_EQ(gPastTheFault, 0u) << "the faulting code is never resumed";
  EXPECT_EQ(gRecordLock, 0) << "the lock the procedure held is free again";
  for (const auto p : mHeldLocks) EXPECT_EQ(p, nullptr);
  EXPECT_EQ(after, DISPATCH_RESULT::kDispatched);
  for (int slot = 1; slot <= 2; ++slot)
    EXPECT_EQ(mp_test::gRuns[slot].count, 1u) << "restarted after the fault";
  int vectorsShown = 0;
  for (const auto& w : platform.machine().devices().post.log()) {
    if (w.port == chipset::port::kPostCode && w.value == kGeneralProtection) ++vectorsShown;
  }
  EXPECT_EQ(vectorsShown, 2);
}

}  // namespace
}  // namespace engine_test
