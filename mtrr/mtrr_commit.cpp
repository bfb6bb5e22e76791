// The commit around ApplyMtrrs (mtrr/apply_mtrrs.cpp) and the steps it
// takes. Every processor given the commit turns interrupts and caches off,
// flushes, and waits at a first barrier that the boot processor opens once
// all have arrived; then all write the image, flush their TLBs and wait at a
// second barrier; only then does any of them turn its caches back on. So no
// processor runs with caches on while another holds different MTRRs or is
// writing them.
#include "mtrr/mtrr_commit.h"

#include "lib/diagnostics.h"
#include "mp/bounded_wait.h"
#include "mp/dispatch.h"
#include "mtrr/memory_attributes.h"
#include "mtrr/mtrr_commit_steps.h"
#include "mtrr/mtrr_image.h"
#include "platform/cpu.h"

constinit MTRR_COMMIT mMtrrCommit = {};

namespace {

// Rows the request edited get the image's types with this processor's own
// routing bits, which only the legacy-region code changes: bits 3-4 of the
// image's bytes are not this processor's and are never written.
void WriteFixedRows() {
  for (uint32_t i = 0; i < mtrr::kFixedMtrrRowCount; ++i) {
    const FIXED_MTRR_ROW& row = mFixedMtrrTable[i];
    if (row.Dirty == 0) continue;
    const uint64_t syscfg = cpu::ReadMsr(mtrr::Syscfg::kNumber);
    cpu::WriteMsr(mtrr::Syscfg::kNumber, syscfg | mtrr::kSyscfgFixedRoutingAccess);
    const uint64_t present = cpu::ReadMsr(row.Msr);
    cpu::WriteMsr(row.Msr, (row.Value & ~mtrr::kFixedRoutingBits) | (present & mtrr::kFixedRoutingBits));
    cpu::WriteMsr(mtrr::Syscfg::kNumber, syscfg);
  }
}

// Masks are formed over the boot processor's physical address width, which
// every processor of the platform shares.
void WriteVariablePairs() {
  for (uint32_t i = 0; i < mtrr::kVariableMtrrPairCount; ++i) {
    const VARIABLE_MTRR_DESCRIPTOR& d = mVariableMtrrs[i];
    uint64_t base = 0;
    uint64_t mask = 0;
    if (d.Valid != 0) {
      base = (d.Base & mPhysicalAddressMask) | d.Type;
      mask = mtrr::VariableMtrrMask(~(d.End - d.Base - 1) & mPhysicalAddressMask).set_valid(true).value();
    }
    cpu::WriteMsr(mVariableMtrrMsrs[i], base);
    cpu::WriteMsr(mVariableMtrrMsrs[i] + mtrr::kVariableMtrrMaskOffset, mask);
  }
}

}  // namespace

// The layout's precondition: the default type UC with MTRRs and fixed
// ranges enabled. Memory above 1 MB that no pair covers is uncached only
// because of it, so the commit ends with exactly that value, whatever the
// processor held before (what it held is recorded for the report).
void WriteImage() {
  cpu::WriteMsr(mtrr::MtrrDefType::kNumber, mtrr::kDefTypeAllOff);
  WriteFixedRows();
  WriteVariablePairs();
  cpu::WriteMsr(mtrr::MtrrDefType::kNumber, mtrr::kDefTypeEnabledUncached);
}

namespace {

bool AllArrived(const void*) {
  return cpu::SharedLoad8(&mMtrrCommit.Arrived) == mMtrrCommit.Participants;
}

bool AllWritten(const void*) {
  return cpu::SharedLoad8(&mMtrrCommit.Written) == mMtrrCommit.Participants;
}

}  // namespace

// The coordinator's side of the first barrier. The participants are the
// coordinator and the APs the dispatch engine handed the commit to: none of
// them can finish before this barrier opens, so BusyCount still counts
// every one. At the bound nobody writes: the processors that arrived turn
// their caches back on over unchanged MTRRs, and one that arrives later
// finds the verdict and does the same.
COMMIT_VERDICT OpenFirstBarrier() {
  const uint8_t aps = mProcessorTable != nullptr ? cpu::SharedLoad8(&mProcessorTable->BusyCount) : 0;
  cpu::SharedStore8(&mMtrrCommit.Participants, static_cast<uint8_t>(aps + 1));
  const COMMIT_VERDICT verdict = PollWithin(&AllArrived, nullptr, kCommitBarrierLimitUs)
                                     ? COMMIT_VERDICT::kWrite
                                     : COMMIT_VERDICT::kAbandon;
  cpu::SharedStore8(&mMtrrCommit.Verdict, static_cast<uint8_t>(verdict));
  if (verdict == COMMIT_VERDICT::kAbandon) {
    cpu::SharedStore8(&mMtrrCommit.Outcome, static_cast<uint8_t>(COMMIT_OUTCOME::kAbandoned));
  }
  cpu::SharedStore8(&mMtrrCommit.FirstBarrier, 0);
  return verdict;
}

// The coordinator's side of the second barrier. Every participant passed
// the first, so each is writing; one that has not finished at the bound
// is stuck inside its writes, and holding the others with caches off
// would not help it: they are released and the commit reports it.
void OpenSecondBarrier() {
  const bool all = PollWithin(&AllWritten, nullptr, kCommitBarrierLimitUs);
  cpu::SharedStore8(&mMtrrCommit.Outcome,
                    static_cast<uint8_t>(all ? COMMIT_OUTCOME::kWritten : COMMIT_OUTCOME::kIncomplete));
  cpu::SharedStore8(&mMtrrCommit.SecondBarrier, 0);
}

void RecordDefaultType(uint8_t index) {
  if (index >= kMaxProcessors) return;
  cpu::SharedStore64(&mMtrrCommit.DefaultType[index], cpu::ReadMsr(mtrr::MtrrDefType::kNumber));
  cpu::SharedStore8(&mMtrrCommit.TookPart[index], 1);
}

namespace {

// Only the boot processor prints: an AP must not call the debug protocol.
void ReportDefaultTypes() {
  for (uint32_t i = 0; i < kMaxProcessors; ++i) {
    if (mMtrrCommit.TookPart[i] == 0) continue;
    const uint64_t found = mMtrrCommit.DefaultType[i];
    if (found == mtrr::kDefTypeEnabledUncached) continue;
    DebugPrint(kDebugChannelMtrr,
               "MTRR commit: processor %d had default type register %d, not the %d the MTRR layout assumes\n",
               static_cast<int>(i), static_cast<int>(found), static_cast<int>(mtrr::kDefTypeEnabledUncached));
  }
}

EFI_STATUS StatusOf(DISPATCH_RESULT dispatched) {
  if (dispatched == DISPATCH_RESULT::kBusy) return EFI_NOT_READY;
  if (dispatched != DISPATCH_RESULT::kDispatched) return EFI_DEVICE_ERROR;
  const auto outcome = static_cast<COMMIT_OUTCOME>(mMtrrCommit.Outcome);
  return outcome == COMMIT_OUTCOME::kWritten ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

}  // namespace

void PrepareCommit(uint8_t coordinator) {
  mMtrrCommit = MTRR_COMMIT{};
  mMtrrCommit.Coordinator = coordinator;
  mMtrrCommit.FirstBarrier = kCommitBarrierClosed;
  mMtrrCommit.SecondBarrier = kCommitBarrierClosed;
}

EFI_STATUS FinishCommit(DISPATCH_RESULT dispatched) {
  ReportDefaultTypes();
  return StatusOf(dispatched);
}

// Before the start-up has built the processor table the driver controls no
// AP, and the boot processor commits alone. With the table, the commit
// needs every AP idle: a procedure still running from an earlier
// non-blocking request would keep its processor out of the lockstep, so
// the request is answered EFI_NOT_READY before anything is handed out.
EFI_STATUS CommitMtrrs() {
  if (mProcessorTable == nullptr) {
    PrepareCommit(0);
    ApplyMtrrs(0, 0);
    return FinishCommit(DISPATCH_RESULT::kDispatched);
  }
  if (cpu::SharedLoad8(&mProcessorTable->BusyCount) != 0) return EFI_NOT_READY;
  PrepareCommit(BspIndexOf(mProcessorTable));
  return FinishCommit(RunOnAllProcessors(mProcessorTable, true, true, &ApplyMtrrs, 0));
}
