// Descriptor emission for the variable-range layout: every pair it fills is
// a naturally aligned power-of-two block of type UC or WB.
#include "mtrr/mtrr_pair_emission.h"

#include "mtrr/mtrr_block_arithmetic.h"
#include "mtrr/mtrr_image.h"
#include "mtrr/mtrr_layout_bounds.h"

namespace {

// The slot check comes before any write, so a full table is left untouched and Count stays at
// eight. The change flag is raised even when the new block equals what the slot already held.
EFI_STATUS FillDescriptor(uint8_t* Count, uint64_t Base, uint64_t End, uint8_t Type) {
  if (*Count >= mtrr::kVariableMtrrPairCount) return EFI_OUT_OF_RESOURCES;
  VARIABLE_MTRR_DESCRIPTOR& d = mVariableMtrrs[*Count];
  d.Base = Base;
  d.End = End;
  d.Type = Type;
  d.Valid = 1;
  ++*Count;
  mMtrrsChanged = 1;
  return EFI_SUCCESS;
}

// The emitted uncached descriptor that holds Address, or -1.
int32_t UncachedDescriptorHolding(uint8_t Count, uint64_t Address) {
  // The scan stops at Count rather than testing Valid, because slots from Count up may still hold
  // pairs loaded from the processor.
  for (uint8_t i = 0; i < Count; ++i) {
    const VARIABLE_MTRR_DESCRIPTOR& d = mVariableMtrrs[i];
    if (d.Type == mtrr::kTypeUncached && d.Base <= Address && Address < d.End) return i;
  }
  return -1;
}

// The lowest base of an emitted uncached descriptor above Address, or End.
uint64_t NextUncachedDescriptorBase(uint8_t Count, uint64_t Address, uint64_t End) {
  uint64_t next = End;
  for (uint8_t i = 0; i < Count; ++i) {
    const VARIABLE_MTRR_DESCRIPTOR& d = mVariableMtrrs[i];
    if (d.Type == mtrr::kTypeUncached && d.Base > Address && d.Base < next) next = d.Base;
  }
  return next;
}

}  // namespace

// This reads the same array the emitters overwrite from slot 0, so loaded pairs must be collected
// before anything is emitted. To continue a search, the caller has to step Index past the slot
// returned.
bool FindVariableMtrr(uint8_t Type, uint8_t* Index, MEMORY_RANGE* Range) {
  for (uint32_t i = *Index; i < mtrr::kVariableMtrrPairCount; ++i) {
    const VARIABLE_MTRR_DESCRIPTOR& d = mVariableMtrrs[i];
    if (d.Valid != 0 && d.Type == Type) {
      *Index = static_cast<uint8_t>(i);
      *Range = MEMORY_RANGE{d.Base, d.End};
      return true;
    }
  }
  return false;
}

EFI_STATUS AddStraightMtrrs(uint8_t* Count, uint64_t Start, uint64_t End, uint8_t Type) {
  while (Start < End) {
    // Start moves to the end of each block, so alignment is judged afresh. For [0, 0xC0000000)
    // this gives a 2 GB block at 0, then a 1 GB block at 0x80000000.
    const uint64_t block = LargestAlignedBlock(Start, End - Start);
    const EFI_STATUS status = FillDescriptor(Count, Start, Start + block, Type);
    if (EFI_ERROR(status)) return status;
    Start += block;
  }
  return EFI_SUCCESS;
}

bool EnclosingLayoutFits(uint64_t Base, uint64_t Length, uint64_t Limit) {
  const ENCLOSING_LAYOUT layout = PlanEnclosingLayout(Base, Length);
  return layout.BlockEnd <= Limit && HoleMayBeUncached(Base + Length, layout.BlockEnd);
}

uint32_t WriteBackRangeCost(uint64_t Base, uint64_t Length, uint64_t Limit) {
  uint32_t straight = 0;
  uint32_t enclosing = 0;
  const bool useEnclosing =
      CountMtrrs(Base, Length, EnclosingLayoutFits(Base, Length, Limit), &straight, &enclosing);
  return useEnclosing ? enclosing : straight;
}

EFI_STATUS EmitWriteBackRange(uint64_t Base, uint64_t Length, uint64_t Limit, uint8_t* Count) {
  if (LargestAlignedBlock(Base, Length) == Length) {
    return FillDescriptor(Count, Base, Base + Length, mtrr::kTypeWriteBack);
  }
  if (!CountMtrrs(Base, Length, EnclosingLayoutFits(Base, Length, Limit), nullptr, nullptr)) {
    return AddStraightMtrrs(Count, Base, Base + Length, mtrr::kTypeWriteBack);
  }
  const ENCLOSING_LAYOUT layout = PlanEnclosingLayout(Base, Length);
  uint64_t head = 0;
  for (uint32_t i = 0; i < layout.HeadCount; ++i) {
    const EFI_STATUS status = FillDescriptor(Count, head, head + layout.HeadBlocks[i], mtrr::kTypeWriteBack);
    if (EFI_ERROR(status)) return status;
    head += layout.HeadBlocks[i];
  }
  const EFI_STATUS status = FillDescriptor(Count, layout.BlockStart, layout.BlockEnd, mtrr::kTypeWriteBack);
  if (EFI_ERROR(status)) return status;
  // These pairs lie on top of the write-back block just emitted. That works because the processor
  // resolves a UC and WB overlap to UC.
  return AddStraightMtrrs(Count, Base + Length, layout.BlockEnd, mtrr::kTypeUncached);
}

EFI_STATUS AddUncoveredUncached(uint8_t* Count, uint64_t Start, uint64_t End) {
  uint64_t at = Start;
  while (at < End) {
    // Each pass either jumps past a holder or fills the gap up to the next one. With [0xE0000000,
    // 0xF0000000) already uncached, a request for [0xC0000000, 0x100000000) adds 512 MB at
    // 0xC0000000, skips the holder, then adds 256 MB at 0xF0000000.
    const int32_t holder = UncachedDescriptorHolding(*Count, at);
    if (holder >= 0) {
      // This may land beyond End, which simply ends the loop.
      at = mVariableMtrrs[holder].End;
      continue;
    }
    const uint64_t next = NextUncachedDescriptorBase(*Count, at, End);
    const EFI_STATUS status = AddStraightMtrrs(Count, at, next, mtrr::kTypeUncached);
    if (EFI_ERROR(status)) return status;
    at = next;
  }
  return EFI_SUCCESS;
}
