// The end of an ordinary procedure on an application processor: it parks.
// The order of the two halves is the whole of this file (see mp/ap_park.h);
// it stands alone in its object so that nothing else depends on it.
#include "mp/ap_park.h"
#include "mp/ap_park_steps.h"

void ParkAfterProcedure(PROCESSOR_TABLE* table, AP_SLOT* slot) {
  PublishParked(table, slot);
  RetireProcedure(table, slot);
  EnterHaltLoop(table);
}
