// StartupAllAPs and StartupThisAP: a caller's procedure on every
// application processor or on one, blocking or signalled through the
// caller's event by a completion watch.
#include "mp/bounded_wait.h"
#include "mp/dispatch.h"
#include "mp/mp_services.h"
#include "mp/mp_services_internal.h"
#include "platform/cpu.h"
#include "platform/firmware_tables.h"

constinit AP_PROCEDURE_RECORD mApProcedureRecord[kMaxProcessors] = {};

namespace {

void StoreRecord(uint8_t index, EFI_AP_PROCEDURE procedure, VOID* argument) {
  mApProcedureRecord[index] = {.Procedure = reinterpret_cast<uint64_t>(procedure),
                               .Argument = reinterpret_cast<uint64_t>(argument)};
}

// What RunOnAllProcessors hands every application processor: its own
// slot's record.
EFIAPI void RunOwnRecord(uint8_t SlotIndex, uint64_t) {
  ApProcedureThunk(SlotIndex, reinterpret_cast<uint64_t>(&mApProcedureRecord[SlotIndex]));
}

uint64_t ApMask(const PROCESSOR_TABLE* table) {
  uint64_t mask = 0;
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) {
    if (i != BspIndexOf(table)) mask |= uint64_t{1} << i;
  }
  return mask;
}

void Signal(EFI_EVENT event) {
  if (event != nullptr) mDriverTables.BootServices->SignalEvent(event);
}

// One AP after another, each finished before the next is restarted. An AP
// that does not answer its restart is passed over, as RunOnAllProcessors
// passes it over; one whose procedure does not end within the engine's
// bound ends the request.
EFI_STATUS RunOneAfterAnother(PROCESSOR_TABLE* table) {
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) {
    if (i == BspIndexOf(table)) continue;
    const DISPATCH_RESULT result = RunOnProcessor(table, i, true, &mApProcedureRecord[i]);
    if (result != DISPATCH_RESULT::kDispatched && result != DISPATCH_RESULT::kNotAwake)
      return MpStatusOf(result);
  }
  return EFI_SUCCESS;
}

// The completion watch is started only after the dispatch has stored every
// procedure: a watch started before could tick while a slot still reads
// Procedure 0 (a restart turns the boot processor's interrupts back on) and
// signal before any AP ran. When the watch cannot be had, the call waits
// for the APs itself and signals before it returns.
EFI_STATUS WatchOrWait(PROCESSOR_TABLE* table, uint64_t mask, EFI_EVENT event,
                       const volatile uint64_t* single) {
  if (!EFI_ERROR(StartCompletionWatch(table, mask, event))) return EFI_SUCCESS;
  const bool done = single != nullptr ? WaitUntilZero64Within(single, kProcedureWaitLimitUs)
                                      : WaitUntilZero8Within(&table->BusyCount, kProcedureWaitLimitUs);
  if (!done) return EFI_TIMEOUT;
  Signal(event);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS MpStatusOf(DISPATCH_RESULT result) {
  switch (result) {
    case DISPATCH_RESULT::kDispatched:
      return EFI_SUCCESS;
    case DISPATCH_RESULT::kIndexOutOfRange:
      return EFI_INVALID_PARAMETER;
    case DISPATCH_RESULT::kCalledFromAp:
      return kMpCalledFromAp;
    case DISPATCH_RESULT::kNotAwake:
    case DISPATCH_RESULT::kBusy:
      return EFI_NOT_READY;
    case DISPATCH_RESULT::kTimedOut:
      return EFI_TIMEOUT;
  }
  return EFI_DEVICE_ERROR;
}

// The time-out is not used. FailedCpuList, when given, receives null on
// success: no AP is reported as failed (the engine leaves an AP that does
// not answer its restart out of the request without telling which).
// Results beyond the published EFI_SUCCESS / EFI_NOT_READY /
// EFI_INVALID_PARAMETER: kMpCalledFromAp from an AP, and EFI_TIMEOUT when a
// procedure has not ended within the engine's bound (the event is then not
// signalled).
EFI_STATUS StartupAllAPs(EFI_MP_SERVICES_PROTOCOL*, EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                         EFI_EVENT WaitEvent, UINTN, VOID* ProcedureArgument, UINTN** FailedCpuList) {
  PROCESSOR_TABLE* table = mMpServices.Table;
  if (!CalledOnBsp(table)) return kMpCalledFromAp;
  if (Procedure == nullptr) return EFI_INVALID_PARAMETER;
  if (AnyApBusy(table)) return EFI_NOT_READY;
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) {
    if (i != BspIndexOf(table)) StoreRecord(i, Procedure, ProcedureArgument);
  }
  EFI_STATUS status;
  if (SingleThread) {
    // Blocking even with an event, which is signalled before the return.
    status = RunOneAfterAnother(table);
    if (!EFI_ERROR(status)) Signal(WaitEvent);
  } else {
    const bool blocking = WaitEvent == nullptr;
    status = MpStatusOf(RunOnAllProcessors(table, false, blocking, &RunOwnRecord, 0));
    if (!EFI_ERROR(status) && !blocking) status = WatchOrWait(table, ApMask(table), WaitEvent, nullptr);
  }
  if (!EFI_ERROR(status) && FailedCpuList != nullptr) *FailedCpuList = nullptr;
  return status;
}

// The time-out is not used. Finished, when given, tells whether the
// procedure had ended when the call returned: TRUE after a blocking call,
// and after a non-blocking one what the slot shows at the return (it is not
// updated later; the event is the completion signal). An AP that does not
// answer its restart gets nothing: EFI_NOT_READY.
EFI_STATUS StartupThisAP(EFI_MP_SERVICES_PROTOCOL*, EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber,
                         EFI_EVENT WaitEvent, UINTN, VOID* ProcedureArgument, BOOLEAN* Finished) {
  PROCESSOR_TABLE* table = mMpServices.Table;
  if (!CalledOnBsp(table)) return kMpCalledFromAp;
  if (!IsApNumber(table, ProcessorNumber) || Procedure == nullptr) return EFI_INVALID_PARAMETER;
  const auto index = static_cast<uint8_t>(ProcessorNumber);
  AP_SLOT* slot = &table->Slots[index];
  if (cpu::SharedLoad64(&slot->Procedure) != 0) return EFI_NOT_READY;
  StoreRecord(index, Procedure, ProcedureArgument);
  const bool blocking = WaitEvent == nullptr;
  EFI_STATUS status = MpStatusOf(RunOnProcessor(table, index, blocking, &mApProcedureRecord[index]));
  if (!EFI_ERROR(status) && !blocking) {
    status = WatchOrWait(table, uint64_t{1} << index, WaitEvent, &slot->Procedure);
    mDriverTables.BootServices->Stall(kNonBlockingReturnUs);
  }
  if (!EFI_ERROR(status) && Finished != nullptr) *Finished = cpu::SharedLoad64(&slot->Procedure) == 0;
  return status;
}
