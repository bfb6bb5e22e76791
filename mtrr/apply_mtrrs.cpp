// ApplyMtrrs, the routine every processor of a commit runs: the order of its
// steps and the two barriers it waits at are the whole of this file (see
// mtrr/mtrr_commit.cpp); it stands alone in its object so that nothing else
// depends on it.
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
    if (coordinator) {
      OpenSecondBarrier();
    } else {
      WaitUntilZero8(&mMtrrCommit.SecondBarrier);
    }
  }
  EnableCache();
  if (interruptsWereOn) cpu::EnableInterrupts();
}
