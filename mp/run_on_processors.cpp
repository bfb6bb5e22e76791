// Procedures handed to the application processors: to every awake one at
// once, or to one processor through a procedure record.
#include "mp/bounded_wait.h"
#include "mp/dispatch.h"
#include "mp/parking.h"
#include "mp/quiet_section.h"
#include "platform/cpu.h"
#include "platform/efi/protocols/mp_services.h"
#include "platform/firmware_tables.h"

namespace {

// A waiting dispatch returns once every processor it handed the procedure to
// has let go of its slot. BusyCount reaches 0 at a parking processor's
// decrement, a moment before it clears Procedure (mp/ap_park.h says why in
// that order), so a caller whose next request came right after BusyCount
// alone would find that processor still busy and be refused.
DISPATCH_RESULT Finish(PROCESSOR_TABLE* table, bool wait) {
  if (!wait) return DISPATCH_RESULT::kDispatched;
  if (!WaitUntilZero8Within(&table->BusyCount, kProcedureWaitLimitUs) || !WaitUntilNoApBusy(table))
    return DISPATCH_RESULT::kTimedOut;
  return DISPATCH_RESULT::kDispatched;
}

bool IsAwakeAp(const PROCESSOR_TABLE* table, uint8_t index) {
  return index != BspIndexOf(table) && cpu::SharedLoad8(&table->Slots[index].State) == kApAwake;
}

}  // namespace

// BusyCount must read 0 before it is stored afresh, whether or not the
// caller waits: a procedure of an earlier non-blocking request that is still
// running would otherwise lose its decrement to the store. At the bound
// nothing is handed out.
//
// The restarts and the stores happen in one quiet stretch: no timer
// notification (a completion watch's tick) runs between a restart, which
// leaves the slot idle with Procedure 0, and the store of its procedure.
// BusyCount is the number of slots that get the procedure, counted from
// their State after the restarts: a slot whose restart failed reads
// parked, gets nothing and is not counted.
DISPATCH_RESULT RunOnAllProcessors(PROCESSOR_TABLE* table, bool includeBsp, bool wait,
                                   AP_DISPATCH_PROCEDURE procedure, uint64_t argument) {
  if (!CalledOnBsp(table)) return DISPATCH_RESULT::kCalledFromAp;
  if (!WaitUntilZero8Within(&table->BusyCount, kProcedureWaitLimitUs)) return DISPATCH_RESULT::kBusy;
  const QUIET_SECTION quiet = EnterQuietSection();
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) RewakeAp(table, i);
  uint8_t awake = 0;
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) awake += IsAwakeAp(table, i) ? 1 : 0;
  cpu::SharedStore8(&table->BusyCount, awake);
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) {
    if (!IsAwakeAp(table, i)) continue;
    cpu::SharedStore64(&table->Slots[i].Argument, argument);
    cpu::SharedStore64(&table->Slots[i].Procedure, reinterpret_cast<uint64_t>(procedure));
  }
  LeaveQuietSection(quiet);
  if (includeBsp) procedure(BspIndexOf(table), argument);
  if (!wait) {
    mDriverTables.BootServices->Stall(kNonBlockingReturnUs);
    return DISPATCH_RESULT::kDispatched;
  }
  return Finish(table, wait);
}

EFIAPI void ApProcedureThunk(uint8_t, uint64_t Record) {
  const auto* record = reinterpret_cast<const AP_PROCEDURE_RECORD*>(Record);
  reinterpret_cast<EFI_AP_PROCEDURE>(record->Procedure)(reinterpret_cast<VOID*>(record->Argument));
}

// The slot's Procedure is waited on in all 64 bits: a routine above 4 GB
// has a zero low half while it runs. Only once it reads 0 is the slot's
// State read: a processor that has just finished a procedure has parked
// (State 1 comes before the clear) and is restarted before it gets work,
// never handed a routine on its way to the halt loop. A processor that does
// not answer its restart gets nothing, so BusyCount is not raised for a
// routine nobody runs.
DISPATCH_RESULT RunOnProcessor(PROCESSOR_TABLE* table, uint8_t index, bool wait,
                               AP_PROCEDURE_RECORD* record) {
  if (!CalledOnBsp(table)) return DISPATCH_RESULT::kCalledFromAp;
  if (index >= table->ProcessorCount) return DISPATCH_RESULT::kIndexOutOfRange;
  if (index == BspIndexOf(table)) {
    reinterpret_cast<EFI_AP_PROCEDURE>(record->Procedure)(reinterpret_cast<VOID*>(record->Argument));
    return DISPATCH_RESULT::kDispatched;
  }
  AP_SLOT* slot = &table->Slots[index];
  if (!WaitUntilZero64Within(&slot->Procedure, kProcedureWaitLimitUs)) return DISPATCH_RESULT::kBusy;
  RewakeAp(table, index);
  if (cpu::SharedLoad8(&slot->State) != kApAwake) return DISPATCH_RESULT::kNotAwake;
  cpu::LockedIncrement8(&table->BusyCount);
  cpu::SharedStore64(&slot->Argument, reinterpret_cast<uint64_t>(record));
  cpu::SharedStore64(&slot->Procedure, reinterpret_cast<uint64_t>(&ApProcedureThunk));
  return Finish(table, wait);
}
