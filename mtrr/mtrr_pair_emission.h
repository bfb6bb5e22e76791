// Filling the image's variable-range descriptors for the layout: finding
// the loaded pairs by type, straight covers, one write-back range with its
// best admissible layout, and uncached pairs for memory no hole covers.
// Descriptors are filled from index 0 upward; Count is how many are filled.
#pragma once

#include "mtrr/mtrr_range_lists.h"
#include "platform/base/types.h"
#include "platform/efi/status.h"

// The first valid descriptor at Index or above with the given type: sets
// Index and Range and returns true; returns false with Index unchanged.
bool FindVariableMtrr(uint8_t Type, uint8_t* Index, MEMORY_RANGE* Range);

// Covers [Start, End) with the straight decomposition, one descriptor a
// block. EFI_OUT_OF_RESOURCES when a ninth would be needed; the descriptors
// filled before stay filled (the request then fails and commits nothing).
EFI_STATUS AddStraightMtrrs(uint8_t* Count, uint64_t Start, uint64_t End, uint8_t Type);

// Whether the enclosing layout of [Base, Base + Length) may be used: its
// block must end at or below Limit (the base of the next write-back range,
// or the address limit), so its uncached hole never covers write-back
// memory after it, and the hole must only cover memory that may be
// uncached.
bool EnclosingLayoutFits(uint64_t Base, uint64_t Length, uint64_t Limit);

// The pairs [Base, Base + Length) takes with its cheaper admissible layout.
uint32_t WriteBackRangeCost(uint64_t Base, uint64_t Length, uint64_t Limit);

// Emits one write-back span: one block if it is one, else the straight
// cover or, where it is cheaper and fits below Limit, the enclosing layout
// with its hole punched uncached.
EFI_STATUS EmitWriteBackRange(uint64_t Base, uint64_t Length, uint64_t Limit, uint8_t* Count);

// Covers with uncached pairs every part of [Start, End) that no uncached
// descriptor among the first Count covers.
EFI_STATUS AddUncoveredUncached(uint8_t* Count, uint64_t Start, uint64_t End);
