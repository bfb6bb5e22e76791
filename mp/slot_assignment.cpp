// The slot assignment: each step takes the smallest reported APIC ID not yet
// placed (an exact match of the lower bound at once, else the smallest
// above it, the earlier entry on equal values), so the slots follow
// ascending APIC ID and the boot processor's slot is wherever its ID falls.
#include "mp/slot_assignment.h"

#include "platform/cpu.h"

namespace {

constexpr uint32_t kNoEntry = 0xFFFFFFFF;

// The entry for the next slot, and the new lower bound.
uint32_t ChooseEntry(const AP_ID_ENTRY* ids, uint32_t entryCount, uint32_t* lowerBound) {
  uint32_t best = kNoEntry;
  uint32_t bestId = 0;
  for (uint32_t e = 0; e < entryCount; ++e) {
    const uint32_t id = cpu::SharedLoad32(&ids[e].ApicId);
    if (id == kApicIdUnreported) continue;
    if (id == *lowerBound) return e;
    if (id > *lowerBound && (best == kNoEntry || id < bestId)) {
      best = e;
      bestId = id;
    }
  }
  if (best == kNoEntry) return 0;
  *lowerBound = bestId;
  return best;
}

}  // namespace

void AssignSlots(PROCESSOR_TABLE* table, AP_ID_ENTRY* ids, uint32_t entryCount, uint8_t processorCount,
                 uint64_t stacks) {
  uint32_t lowerBound = 0;
  uint64_t stackCursor = stacks;
  for (uint8_t i = 0; i < processorCount; ++i) {
    const uint32_t e = ChooseEntry(ids, entryCount, &lowerBound);
    AP_SLOT* slot = &table->Slots[i];
    cpu::SharedStore32(&slot->ApicId, cpu::SharedLoad32(&ids[e].ApicId));
    if (e == 0) {
      cpu::SharedStore8(&table->BspIndex, i);
      cpu::SharedStore64(&slot->Procedure, kBspSlotMark);
    } else {
      stackCursor += kApStackBytes;
      cpu::SharedStore64(&slot->StackTop, stackCursor);
    }
    cpu::SharedStore32(&ids[e].SlotIndex, i);
    ++lowerBound;
  }
}
