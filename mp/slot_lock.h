// Spin locks that a dispatched procedure holds across processors, noted per
// slot, so that a procedure that ends in the start-up fault handler does not
// leave its lock held for ever (the processor-information collection takes
// one record lock on every processor).
#pragma once

#include "mp/processor_table.h"

// Per slot index: the lock the slot's processor holds, or null.
extern volatile uint8_t* mHeldLocks[kMaxProcessors];

// AcquireSpinLock, noted for slot `slotIndex` once the lock is held.
void AcquireSlotLock(uint8_t slotIndex, volatile uint8_t* lock);
// Clears the note, then releases the noted lock; nothing when none is
// noted. The start-up fault handler calls it for the faulting slot.
void ReleaseSlotLock(uint8_t slotIndex);
