// The commit: the MTRR image written to every processor in lockstep, with
// its shared record (barriers, each processor's default-type register as
// found) and the boot processor's report of what happened.
#pragma once

#include "mp/dispatch.h"
#include "mp/processor_table.h"
#include "platform/efi/status.h"

// The debug channel of the commit's lines.
inline constexpr uint64_t kDebugChannelMtrr = 0x0000000000000002;

// How long the boot processor waits at either barrier of a commit for the
// other processors: 100 ms. Reaching the first barrier costs a processor two
// cache write-backs; the second, about twenty MSR writes and a TLB flush.
inline constexpr uint32_t kCommitBarrierLimitUs = 100'000;

// A barrier word reads kCommitBarrierClosed until the boot processor opens
// it by storing 0.
inline constexpr uint8_t kCommitBarrierClosed = 1;

// What the first barrier's verdict tells every processor.
enum class COMMIT_VERDICT : uint8_t {
  kPending = 0,  // the boot processor has not decided yet
  kWrite,        // every processor arrived with its caches off: write
  kAbandon,      // one did not arrive within the bound: nobody writes
};

// How a commit ended, as the boot processor saw it.
enum class COMMIT_OUTCOME : uint8_t {
  kPending = 0,
  kWritten,     // every processor wrote the image
  kAbandoned,   // nobody wrote: a processor did not reach the first barrier
  kIncomplete,  // the image was written, but a processor did not report its writes in time
};

struct MTRR_COMMIT {
  uint8_t Coordinator;             // slot index of the processor that opens the barriers
  volatile uint8_t Participants;   // set by the coordinator on arrival: it and the APs handed the commit
  volatile uint8_t Arrived;        // processors with interrupts and caches off
  volatile uint8_t Written;        // processors that wrote the image and flushed their TLB
  volatile uint8_t FirstBarrier;   // kCommitBarrierClosed until the verdict stands
  volatile uint8_t SecondBarrier;  // kCommitBarrierClosed until every writer has finished
  volatile uint8_t Verdict;        // a COMMIT_VERDICT
  volatile uint8_t Outcome;        // a COMMIT_OUTCOME
  volatile uint8_t TookPart[kMaxProcessors];      // 1: the slot's processor ran the commit
  volatile uint64_t DefaultType[kMaxProcessors];  // its MSR 0x2FF as it found it
};
extern MTRR_COMMIT mMtrrCommit;

// Writes the image to every processor (the boot processor and each
// application processor the dispatch engine hands the commit to) and
// reports, on the boot processor, every processor whose default-type
// register broke the layout's precondition. EFI_SUCCESS when every
// processor wrote; EFI_NOT_READY (nothing written) while an earlier
// procedure still runs on an AP; EFI_DEVICE_ERROR when a processor did not
// take part in time.
EFI_STATUS CommitMtrrs();

// The two halves of a commit around its dispatch: the record reset for a
// commit coordinated by slot `coordinator`, and, once every processor has
// returned from ApplyMtrrs, the report and the status of the dispatch's
// result.
void PrepareCommit(uint8_t coordinator);
EFI_STATUS FinishCommit(DISPATCH_RESULT dispatched);
