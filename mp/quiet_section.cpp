// Quiet stretches of the engine: TPL_HIGH_LEVEL when interrupts were on,
// nothing when the caller already runs with them off.
#include "mp/quiet_section.h"

#include "platform/cpu.h"
#include "platform/efi/event.h"
#include "platform/firmware_tables.h"

QUIET_SECTION EnterQuietSection() {
  if (cpu::GetInterruptState() == 0) return {false, 0};
  return {true, mDriverTables.BootServices->RaiseTPL(TPL_HIGH_LEVEL)};
}

void LeaveQuietSection(QUIET_SECTION section) {
  if (section.Raised) mDriverTables.BootServices->RestoreTPL(section.OldTpl);
}
