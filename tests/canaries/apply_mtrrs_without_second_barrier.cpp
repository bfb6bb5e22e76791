// ApplyMtrrs without its second barrier: each processor turns its caches
// back on as soon as it has written its own MTRRs, and the coordinator
// neither waits for the other writers nor opens the barrier. Linked ahead of
// the driver's archive, this object stands in for mtrr/apply_mtrrs.cpp in
// the commit_barrier canary; a processor held up before its writes then
// still holds the old MTRRs while another runs cached with the new ones.
#include "mp/spin.h"
#include "mtrr/cache_control.h"
#include "mtrr/memory_attributes.h"
#include "mtrr/mtrr_commit.h"
#include "mtrr/mtrr_commit_steps.h"
#include "platform/cpu.h"

EFIAPI void ApplyMtrrs(uint8_t ProcessorIndex, uint64_t) {
  const bool interruptsWereOn = cpu::GetInterruptState() != 0;
  cpu::DisableInterrupts();
  DisableCache();
  cpu::FlushTlb();
  RecordDefaultType(ProcessorIndex);
  cpu::LockedIncrement8(&mMtrrCommit.Arrived);
  const bool coordinator = ProcessorIndex == mMtrrCommit.Coordinator;
  if (coordinator) {
    OpenFirstBarrier();
  } else {
    WaitUntilZero8(&mMtrrCommit.FirstBarrier);
  }
  if (static_cast<COMMIT_VERDICT>(cpu::SharedLoad8(&mMtrrCommit.Verdict)) == COMMIT_VERDICT::kWrite) {
    WriteImage();
    cpu::FlushTlb();
    cpu::LockedIncrement8(&mMtrrCommit.Written);
  }
  EnableCache();
  if (interruptsWereOn) cpu::EnableInterrupts();
}
