// The start-up fault handler: the faulting processor finds its slot by its
// APIC ID and parks as after a finished procedure.
#include "mp/startup_fault_handler.h"

#include "mp/ap_park.h"
#include "mp/slot_lock.h"
#include "platform/chipset.h"
#include "platform/cpu.h"
#include "platform/local_apic.h"

namespace {

constexpr uint8_t kNoSlot = 0xFF;

uint8_t OwnSlot(const PROCESSOR_TABLE* table) {
  const uint32_t own = chipset::apic::ApicId::Read().id();
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) {
    if (cpu::SharedLoad32(&table->Slots[i].ApicId) == own) return i;
  }
  return kNoSlot;
}

}  // namespace

void StartupFaultHandler(EFI_EXCEPTION_TYPE InterruptType, EFI_SYSTEM_CONTEXT) {
  cpu::Out8(chipset::port::kPostCode, static_cast<uint8_t>(InterruptType));
  PROCESSOR_TABLE* table = mProcessorTable;
  const uint8_t index = table != nullptr ? OwnSlot(table) : kNoSlot;
  if (index == kNoSlot || index == BspIndexOf(table)) cpu::DisableInterruptsAndHaltForever();
  ReleaseSlotLock(index);
  AP_SLOT* slot = &table->Slots[index];
  if (cpu::SharedLoad64(&slot->Procedure) != 0) ParkAfterProcedure(table, slot);
  cpu::SharedStore8(&slot->State, kApParked);
  cpu::LockedIncrement8(&table->HaltedCount);
  EnterHaltLoop(table);
}
