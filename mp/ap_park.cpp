// The park path of an application processor: the halt loop and the park of
// an idle processor (the end of a procedure is mp/park_after_procedure.cpp).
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
