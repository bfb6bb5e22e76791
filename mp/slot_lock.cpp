// The per-slot notes of held spin locks. Each note is written and read by
// the slot's own processor only (the fault handler runs on the processor
// that faulted), so plain stores order it.
#include "mp/slot_lock.h"

#include "mp/spin.h"

constinit volatile uint8_t* mHeldLocks[kMaxProcessors] = {};

void AcquireSlotLock(uint8_t slotIndex, volatile uint8_t* lock) {
  AcquireSpinLock(lock);
  mHeldLocks[slotIndex % kMaxProcessors] = lock;
}

void ReleaseSlotLock(uint8_t slotIndex) {
  volatile uint8_t* lock = mHeldLocks[slotIndex % kMaxProcessors];
  mHeldLocks[slotIndex % kMaxProcessors] = nullptr;
  if (lock != nullptr) ReleaseSpinLock(lock);
}
