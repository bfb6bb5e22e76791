// The start-up fault handler: the faulting processor finds its slot by its
// APIC ID and parks as after a finished procedure.
#include "mp/startup_fault_handler.h"

#include "interrupts/default_exception_handler.h"
#include "mp/ap_park.h"
#include "mp/slot_lock.h"
#include "platform/chipset.h"
#include "platform/cpu.h"
#include "platform/local_apic.h"

void StartupFaultHandler(EFI_EXCEPTION_TYPE InterruptType, EFI_SYSTEM_CONTEXT SystemContext) {
  PROCESSOR_TABLE* table = mProcessorTable;
  const uint8_t index =
      table != nullptr ? SlotOfApicId(table, chipset::apic::ApicId::Read().id()) : kNoSlotIndex;
  if (index == kNoSlotIndex || index == BspIndexOf(table))
    DefaultExceptionHandler(InterruptType, SystemContext);
  cpu::Out8(chipset::port::kPostCode, static_cast<uint8_t>(InterruptType));
  ReleaseSlotLock(index);
  AP_SLOT* slot = &table->Slots[index];
  if (cpu::SharedLoad64(&slot->Procedure) != 0) ParkAfterProcedure(table, slot);
  cpu::SharedStore8(&slot->State, kApParked);
  CountAndPark(table);
}
