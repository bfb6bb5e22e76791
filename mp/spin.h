// The spin and atomic primitives of the multiprocessor subsystem, over the
// processor seam's shared-memory accessors. Every wait executes the pause
// hint once per iteration; none has a time limit.
#pragma once

#include "platform/base/types.h"

// Exchanges 1 into *lock until the value obtained is 0. The holder releases
// the lock with a plain store of 0 (ReleaseSpinLock).
void AcquireSpinLock(volatile uint8_t* lock);
void ReleaseSpinLock(volatile uint8_t* lock);

// Read the location until it reads 0. The 64-bit form is the one for a
// slot's Procedure: a routine above 4 GB has a zero low half while it runs.
void WaitUntilZero8(const volatile uint8_t* location);
void WaitUntilZero32(const volatile uint32_t* location);
void WaitUntilZero64(const volatile uint64_t* location);

// Locked 8-bit increment.
void AtomicIncrement8(volatile uint8_t* location);
