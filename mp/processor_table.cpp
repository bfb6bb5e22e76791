// The multiprocessor subsystem's module state: the processor table and the
// enabled flags of the MP services, both zero at image load; and the search
// for the slot of an APIC ID.
#include "mp/processor_table.h"

constinit PROCESSOR_TABLE* mProcessorTable = nullptr;
constinit uint8_t mApEnabled[kMaxProcessors] = {};

uint8_t SlotOfApicId(const PROCESSOR_TABLE* table, uint32_t apicId) {
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) {
    if (cpu::SharedLoad32(&table->Slots[i].ApicId) == apicId) return i;
  }
  return kNoSlotIndex;
}
