// The check that keeps the dispatching operations on the boot processor: a
// procedure running on an application processor may reach them (through
// the MP services), and a dispatch from there would overwrite the slots and
// counters the boot processor's own dispatch relies on.
#include "mp/dispatch.h"
#include "platform/cpu.h"
#include "platform/local_apic.h"

bool CalledOnBsp(const PROCESSOR_TABLE* table) {
  const AP_SLOT& bsp = table->Slots[BspIndexOf(table)];
  return chipset::apic::ApicId::Read().id() == cpu::SharedLoad32(&bsp.ApicId);
}
