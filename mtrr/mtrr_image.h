// The module's memory image of the MTRRs: the fixed-range rows, the eight
// variable-range descriptors, the change flag, and the processor facts the
// engines decide with (address width, the write-back window up to TOM2).
#pragma once

#include "mtrr/mtrr_registers.h"
#include "platform/base/types.h"

// One fixed-range MTRR: byte k of Value governs [Base + k * Granule,
// Base + (k + 1) * Granule). The closing sentinel has Msr 0, Granule 0 and
// Base 1 MB, so consecutive rows are contiguous up to and including it.
struct FIXED_MTRR_ROW {
  uint16_t Msr;
  uint64_t Value;  // as ReadMtrrState read it, then as the fixed engine edited it
  uint32_t Base;
  uint32_t Granule;
  uint8_t Dirty;  // an edit changed Value; never cleared, so later commits rewrite the row
};

// One variable-range pair as a block [Base, End) of Type (UC or WB only).
struct VARIABLE_MTRR_DESCRIPTOR {
  uint64_t Base;
  uint64_t End;  // exclusive
  uint8_t Type;
  uint8_t Valid;
};

// The eleven rows in address order, then the sentinel.
inline constexpr uint32_t kFixedMtrrTableSize = mtrr::kFixedMtrrRowCount + 1;
extern FIXED_MTRR_ROW mFixedMtrrTable[kFixedMtrrTableSize];

// The base MSR of pair i; its mask MSR is the next number.
extern const uint16_t mVariableMtrrMsrs[mtrr::kVariableMtrrPairCount];
extern VARIABLE_MTRR_DESCRIPTOR mVariableMtrrs[mtrr::kVariableMtrrPairCount];

// Set by every edit that calls for a commit; cleared at the start of each
// request.
extern uint8_t mMtrrsChanged;

// The boot processor's physical address width in bits (CPUID 80000008h EAX
// bits 7:0; kDefaultPhysicalAddressBits when the leaf is missing or reads
// 0), recorded by ReadMtrrState. Pair masks are formed, and pairs decoded,
// over this width: mask bits left 0 above bit 39 on a wider processor would
// make every block repeat every terabyte.
extern uint8_t mPhysicalAddressBits;
// mtrr::PhysicalAddressMask(mPhysicalAddressBits): the address bits of a
// pair's base and mask registers.
extern uint64_t mPhysicalAddressMask;

// 1 when SYSCFG bits 21 and 22 are both set on the boot processor: memory
// in [4 GB, mTopOfMemory2) is write-back wherever no pair matches it, so
// inside that window a gap between pairs is not uncached and an uncached
// range needs a UC pair of its own.
extern uint8_t mTom2WriteBack;
// TOM2's address (MSR 0xC001001D, its low 23 bits dropped): the end of the
// write-back window. Meaningful only while mTom2WriteBack is 1; the window
// is empty when it is not above 4 GB.
extern uint64_t mTopOfMemory2;

// Records the facts above from the calling processor (CPUID, SYSCFG, TOM2);
// writes nothing.
void ReadMtrrFacts();
// Records the facts, then reloads the image from the calling processor's
// MTRRs. Dirty flags are kept.
void ReadMtrrState();
