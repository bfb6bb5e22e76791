// SMI masking around processor restarts and role exchanges: the chipset's
// SMI-disable bit, read and changed only under the two-party hardware
// semaphore that the driver shares with another agent of the platform.
#pragma once

#include "platform/base/types.h"

// The three operations, used by the boot processor as a save-and-restore
// pair around work that must not see an SMI:
//
//   const bool smiWasEnabled = IsSmiEnabled();
//   if (smiWasEnabled) DisableSmi();
//   ... the work ...
//   if (smiWasEnabled) EnableSmi();
//
// Each takes the semaphore, makes its one access to the byte and gives the
// semaphore back. Nested pairs are harmless: the inner one finds the bit set
// and leaves it alone.
//
// When the other agent keeps the semaphore past the acquire bound, the
// operation does not touch the byte, and the pair stays balanced: a failed
// IsSmiEnabled answers false (the caller then changes nothing), a failed
// DisableSmi makes the next EnableSmi leave the bit alone, and a failed
// EnableSmi is made good by the next operation that gets the semaphore,
// which clears the bit before its own access.
bool IsSmiEnabled();  // true when the SMI-disable bit is clear
void DisableSmi();    // sets the bit: SMIs are held off
void EnableSmi();     // clears the bit: SMIs are delivered

// --- internal to SMI masking; declared for its tests ---

// The semaphore block's base for the calling processor, 0 when it has none.
uint32_t LocateSemaphoreBlock();

// How long the driver waits for the other agent to give way, in time-stamp
// counter ticks: 2^22 ticks, 1 to 4 ms at the 1-4 GHz rate at which the
// counter of either family runs. The agent holds the semaphore for a
// read-modify-write of one byte, microseconds at most, so an agent still
// inside after this long has stopped; and the bound stays small enough that
// a platform whose agent has stopped boots only seconds later: each
// restart then meets it once, in the IsSmiEnabled that begins its pair.
inline constexpr uint64_t kSemaphoreWaitTscTicks = uint64_t{1} << 22;

// Takes the semaphore (Peterson's rule, the driver yielding first). True
// when the byte may be accessed: the semaphore is held, or there is no block
// to take. False when the wait reached kSemaphoreWaitTscTicks: the driver's
// request is withdrawn again and the byte must not be touched.
bool AcquireSemaphore();
// Gives the semaphore back; locates the block afresh.
void ReleaseSemaphore();
