// SetMemoryAttributes: validates a request, maps its attributes to a memory
// type, edits the MTRR image through the fixed and variable engines, and
// commits the image on every processor when the edit changed something.
// The request path allocates nothing: the image, the engines' lists and the
// commit record are fixed-size module state.
#include "mtrr/memory_attributes.h"

#include "mp/dispatch.h"
#include "mtrr/fixed_mtrr_engine.h"
#include "mtrr/mtrr_commit.h"
#include "mtrr/mtrr_image.h"
#include "mtrr/variable_mtrr_engine.h"
#include "platform/efi/memory.h"

namespace {

// The attribute bits that select a type, in the order they are looked at:
// the first one set wins, every other bit is ignored.
struct ATTRIBUTE_TYPE {
  uint64_t Attribute;
  uint8_t Type;
};
constexpr ATTRIBUTE_TYPE kAttributeTypes[] = {
    {EFI_MEMORY_UC, mtrr::kTypeUncached},       {EFI_MEMORY_WC, mtrr::kTypeWriteCombining},
    {EFI_MEMORY_WT, mtrr::kTypeWriteThrough},   {EFI_MEMORY_WB, mtrr::kTypeWriteBack},
    {EFI_MEMORY_WP, mtrr::kTypeWriteProtected},
};
constexpr uint8_t kNoType = 0xFF;

uint8_t TypeOf(uint64_t attributes) {
  for (const ATTRIBUTE_TYPE& entry : kAttributeTypes) {
    if ((attributes & entry.Attribute) != 0) return entry.Type;
  }
  return kNoType;
}

// Refusals that need nothing from the hardware: an empty, unaligned,
// wrapping or too high range, no type bit, or WC/WT/WP above 1 MB (the
// variable pairs hold only UC and WB).
bool Acceptable(uint64_t base, uint64_t length, uint64_t end, uint8_t type) {
  if (length == 0) return false;
  if ((base & mtrr::kPageOffsetMask) != 0 || (length & mtrr::kPageOffsetMask) != 0) return false;
  if (end <= base || end > mtrr::kRequestLimit) return false;
  if (type == kNoType) return false;
  if (end > mtrr::kFixedRangeEnd && type != mtrr::kTypeUncached && type != mtrr::kTypeWriteBack) return false;
  return true;
}

bool Overlaps(uint64_t base, uint64_t end, uint64_t otherBase, uint64_t otherEnd) {
  return base < otherEnd && otherBase < end;
}

// Whether [base, end), at or above 4 GB, is write-back already without any
// pair: inside the window up to TOM2 that SYSCFG makes write-back by
// default, and met by no pair (a UC pair, or any type the image records as
// UC, wins over the default there; a WB pair changes nothing).
bool AlreadyWriteBack(uint64_t base, uint64_t end) {
  if (mTom2WriteBack == 0 || base < mtrr::kFourGb || end > mTopOfMemory2) return false;
  for (const VARIABLE_MTRR_DESCRIPTOR& d : mVariableMtrrs) {
    if (d.Valid != 0 && d.Type != mtrr::kTypeWriteBack && Overlaps(base, end, d.Base, d.End)) return false;
  }
  return true;
}

}  // namespace

// This is not consulted. Every refusal comes before any MTRR is written
// (an engine's refusal leaves the image part-edited, and the next request
// reloads it), and a request whose memory already has the asked type is
// answered without writing. The order:
//   - the range and the attributes alone (nothing read);
//   - the calling processor: the image and the commit are the boot
//     processor's, so a call from an AP's procedure is refused;
//   - the image and the processor facts reloaded; a range that ends above
//     what the processor's physical addresses reach is refused (the
//     2^40 limit is below it on every processor wide enough);
//   - a WB request whose part at or above 4 GB lies in the write-back
//     window up to TOM2 and meets no pair there: that part is write-back
//     already and is left out, and a request wholly there is answered at
//     once;
//   - the fixed path below 1 MB, the variable path above it (a range that
//     starts at or below 1 MB is handed on as starting at 0);
//   - the commit, only when an edit changed the image.
EFI_STATUS EFIAPI SetMemoryAttributes(EFI_CPU_ARCH_PROTOCOL*, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                      UINT64 Attributes) {
  uint64_t end = BaseAddress + Length;
  const uint8_t type = TypeOf(Attributes);
  if (!Acceptable(BaseAddress, Length, end, type)) return EFI_UNSUPPORTED;
  if (mProcessorTable != nullptr && !CalledOnBsp(mProcessorTable)) return EFI_UNSUPPORTED;

  mMtrrsChanged = 0;
  ReadMtrrState();
  if (end > (uint64_t{1} << mPhysicalAddressBits)) return EFI_UNSUPPORTED;
  if (type == mtrr::kTypeWriteBack && end > mtrr::kFourGb) {
    const uint64_t high = BaseAddress > mtrr::kFourGb ? BaseAddress : mtrr::kFourGb;
    if (AlreadyWriteBack(high, end)) {
      if (BaseAddress >= mtrr::kFourGb) return EFI_SUCCESS;
      end = mtrr::kFourGb;
    }
  }

  if (BaseAddress < mtrr::kFixedRangeEnd) {
    const EFI_STATUS fixed = SetFixedMtrrRange(BaseAddress, end, type);
    if (EFI_ERROR(fixed)) return fixed;
  }
  if (end > mtrr::kFixedRangeEnd) {
    const uint64_t start = BaseAddress > mtrr::kFixedRangeEnd ? BaseAddress : 0;
    BuildRangeLists(start, end, type);
    const EFI_STATUS variable = EmitVariableMtrrs();
    if (EFI_ERROR(variable)) return variable;
  }
  if (mMtrrsChanged == 0) return EFI_SUCCESS;
  return CommitMtrrs();
}
