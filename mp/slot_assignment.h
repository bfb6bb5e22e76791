// The slot assignment of the table build: the reported APIC IDs placed in
// ascending order, the boot processor's slot marked, a stack for every
// application processor's slot, and each reporting processor released into
// its slot.
#pragma once

#include "mp/processor_table.h"

// An AP_ID_ENTRY.ApicId that no processor has written: APIC IDs are 8 bits.
inline constexpr uint32_t kApicIdUnreported = 0xFFFFFFFF;
inline constexpr uint64_t kApStackBytes = 0x1000;

// Entries 0 to entryCount - 1 of `ids` (entry 0 the boot processor's;
// entries still reading kApicIdUnreported are passed over) go into the
// table's first `processorCount` slots. The k-th application processor's
// slot in slot order gets StackTop = stacks + k x 4 KB. Each slot's ApicId
// is stored here, from the entry, so that a restart can address the
// processor whether or not it has stored the ID itself; StackTop and ApicId
// are stored before the entry's SlotIndex, which releases the processor.
void AssignSlots(PROCESSOR_TABLE* table, AP_ID_ENTRY* ids, uint32_t entryCount, uint8_t processorCount,
                 uint64_t stacks);
