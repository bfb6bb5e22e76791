// The boot processor's side of the dispatch engine: procedures handed to
// the application processors through their slots, restarts of parked
// processors, parking, and the role exchange. Every operation runs on the
// boot processor; called from an application processor, the dispatching
// ones refuse and say so.
#pragma once

#include "mp/processor_table.h"
#include "platform/efi/event.h"
#include "platform/efi/status.h"

// What a dispatching operation did.
enum class DISPATCH_RESULT : uint8_t {
  kDispatched,       // handed out (and, when waiting, finished)
  kIndexOutOfRange,  // no such slot (or, for the exchange, the BSP's own)
  kCalledFromAp,     // the caller is not the boot processor: nothing done
  kNotAwake,         // the processor did not answer its restart: nothing handed out
  kBusy,             // an earlier procedure had not finished within the bound: nothing handed out
  kTimedOut,         // handed out, but not finished within the bound; BusyCount still counts it
};

// True when the calling processor holds the table's BSP slot (its local
// APIC ID is the one in the slot BspIndex names).
bool CalledOnBsp(const PROCESSOR_TABLE* table);

// How long a non-blocking request waits after its hand-out before it
// returns to the caller.
inline constexpr uint32_t kNonBlockingReturnUs = 1000;

// `procedure` on every awake application processor after restarting the
// parked ones, and on the boot processor too when includeBsp. Without wait
// it returns kNonBlockingReturnUs after the hand-out.
DISPATCH_RESULT RunOnAllProcessors(PROCESSOR_TABLE* table, bool includeBsp, bool wait,
                                   AP_DISPATCH_PROCEDURE procedure, uint64_t argument);
// record->Procedure (record->Argument) on the processor of slot `index`.
DISPATCH_RESULT RunOnProcessor(PROCESSOR_TABLE* table, uint8_t index, bool wait, AP_PROCEDURE_RECORD* record);
EFIAPI void ApProcedureThunk(uint8_t SlotIndex, uint64_t Record);

// Restarts the parked processor of slot `index`, with SMIs held off;
// nothing for the BSP's slot, an index out of range or an awake slot.
void RewakeAp(PROCESSOR_TABLE* table, uint8_t index);
// Asks every application processor to park and returns when every one has
// parked (HaltedCount counts all of them) and none runs a procedure.
void ParkAllAps();

// Moves the boot processor's execution context onto the processor of slot
// `target`, which must be awake and idle; the caller continues there.
// roleProcedure (null for none) runs on both first, each with its own
// index and roleArgument, the new BSP's index.
DISPATCH_RESULT ExchangeBspRole(PROCESSOR_TABLE* table, uint8_t target, AP_DISPATCH_PROCEDURE roleProcedure,
                                uint64_t roleArgument);
// One side of the exchange; Record is a CONTEXT_EXCHANGE.
EFIAPI void ExchangeContext(uint8_t SlotIndex, uint64_t Record);

// Signals `event` once every slot named in `mask` has finished. Start it
// only after the dispatch it watches has stored every procedure: a slot
// that reads Procedure 0 counts as finished.
EFI_STATUS StartCompletionWatch(PROCESSOR_TABLE* table, uint64_t mask, EFI_EVENT event);
EFIAPI void CompletionWatchTick(EFI_EVENT TimerEvent, VOID* Watch);
