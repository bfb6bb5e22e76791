// The end of a procedure with its two halves in the other order: Procedure
// cleared and BusyCount lowered before State reads parked and HaltedCount
// counts the processor. Linked ahead of the driver's archive, this object
// stands in for mp/park_after_procedure.cpp in the park_ordering canary;
// a BSP that starts the next request in between takes the processor for
// awake and hands it a routine that it never runs.
#include "mp/ap_park.h"
#include "mp/ap_park_steps.h"

void ParkAfterProcedure(PROCESSOR_TABLE* table, AP_SLOT* slot) {
  RetireProcedure(table, slot);
  PublishParked(table, slot);
  EnterHaltLoop(table);
}
