// The two halves of an application processor's end of a procedure before it
// parks, kept apart so that the order in which ParkAfterProcedure takes them
// (mp/park_after_procedure.cpp) is the one thing that file decides.
#pragma once

#include "mp/processor_table.h"
#include "platform/cpu.h"

// The slot reads parked and HaltedCount counts the processor.
inline void PublishParked(PROCESSOR_TABLE* table, AP_SLOT* slot) {
  cpu::SharedStore8(&slot->State, kApParked);
  cpu::LockedIncrement8(&table->HaltedCount);
}

// The procedure is over: BusyCount no longer counts the processor, then the
// slot's Procedure reads 0 (the release store that tells the BSP so).
inline void RetireProcedure(PROCESSOR_TABLE* table, AP_SLOT* slot) {
  cpu::LockedDecrement8(&table->BusyCount);
  cpu::SharedStore64(&slot->Procedure, 0);
}
