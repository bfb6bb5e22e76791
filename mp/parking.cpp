// Parking as the boot processor sees it: ParkAllAps, and the wait that
// keeps a restart from reaching a processor before it has counted itself.
#include "mp/parking.h"

#include "mp/bounded_wait.h"
#include "mp/dispatch.h"
#include "platform/cpu.h"

uint8_t SlotsAskedToPark(const PROCESSOR_TABLE* table) {
  uint8_t count = 0;
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) {
    if (i != BspIndexOf(table) && cpu::SharedLoad8(&table->Slots[i].State) == kApParked) ++count;
  }
  return count;
}

namespace {

bool ParkingSettled(const void* context) {
  const auto* table = static_cast<const PROCESSOR_TABLE*>(context);
  return cpu::SharedLoad8(&table->HaltedCount) == SlotsAskedToPark(table);
}

bool NoProcedureRuns(const void* context) {
  return !AnyApBusy(static_cast<const PROCESSOR_TABLE*>(context));
}

}  // namespace

bool AnyApBusy(const PROCESSOR_TABLE* table) {
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) {
    if (i != BspIndexOf(table) && cpu::SharedLoad64(&table->Slots[i].Procedure) != 0) return true;
  }
  return false;
}

bool WaitUntilParkingSettles(const PROCESSOR_TABLE* table) {
  return PollWithin(&ParkingSettled, table, kProcedureWaitLimitUs);
}

bool WaitUntilNoApBusy(const PROCESSOR_TABLE* table) {
  return PollWithin(&NoProcedureRuns, table, kProcedureWaitLimitUs);
}

// An idle processor parks at its next pass; a busy one when its procedure
// ends, counting itself before it clears Procedure. So once HaltedCount
// counts every slot and every Procedure reads 0, each processor is in its
// halt loop (or stopped by INIT) and a restart may reach it. At the bound
// (a procedure that does not end) ParkAllAps returns all the same: that
// processor still parks when its procedure ends.
void ParkAllAps() {
  PROCESSOR_TABLE* table = mProcessorTable;
  if (table == nullptr) return;
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) {
    if (i != BspIndexOf(table)) cpu::SharedStore8(&table->Slots[i].State, kApParked);
  }
  if (WaitUntilParkingSettles(table)) PollWithin(&NoProcedureRuns, table, kProcedureWaitLimitUs);
}
