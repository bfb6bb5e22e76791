// The park path of an application processor.
#include "mp/ap_park.h"

#include "mp/ap_code.h"
#include "platform/cpu.h"

void EnterHaltLoop(const PROCESSOR_TABLE* table) {
  const uint8_t* haltLoop = table->HaltLoop != nullptr ? table->HaltLoop : ApHaltLoop;
  cpu::ParkInHaltLoop(reinterpret_cast<uint64_t>(haltLoop));
}

void CountAndPark(PROCESSOR_TABLE* table) {
  cpu::LockedIncrement8(&table->HaltedCount);
  EnterHaltLoop(table);
}

void ParkAfterProcedure(PROCESSOR_TABLE* table, AP_SLOT* slot) {
  cpu::SharedStore8(&slot->State, kApParked);
  cpu::LockedIncrement8(&table->HaltedCount);
  cpu::LockedDecrement8(&table->BusyCount);
  cpu::SharedStore64(&slot->Procedure, 0);
  EnterHaltLoop(table);
}
