// The restart of one parked application processor, with SMIs held off and
// the boot processor's interrupts off around it.
#include "mp/dispatch.h"
#include "mp/parking.h"
#include "mp/quiet_section.h"
#include "mp/smi_masking.h"
#include "mp/startup.h"
#include "platform/cpu.h"

// A processor asked to park is restarted only once it has counted itself
// in HaltedCount: an INIT that reached it before would stop it uncounted,
// and the restart's decrement would leave HaltedCount one too low. If the
// processors asked to park have not all settled within the bound, the slot
// is left parked and gets no work.
void RewakeAp(PROCESSOR_TABLE* table, uint8_t index) {
  if (index == BspIndexOf(table) || index >= table->ProcessorCount) return;
  AP_SLOT* slot = &table->Slots[index];
  if (cpu::SharedLoad8(&slot->State) != kApParked) return;
  if (!WaitUntilParkingSettles(table)) return;
  const bool smiWasEnabled = IsSmiEnabled();
  if (smiWasEnabled) DisableSmi();
  const QUIET_SECTION quiet = EnterQuietSection();
  cpu::SharedStore64(&table->StartParameter, index);
  WakeOneAp(table, static_cast<uint8_t>(cpu::SharedLoad32(&slot->ApicId)));
  LeaveQuietSection(quiet);
  if (smiWasEnabled) EnableSmi();
}
