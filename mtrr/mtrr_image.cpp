// The MTRR image's module state as initialised data, and ReadMtrrState, which
// reloads it from the calling processor together with the processor facts
// the engines use.
#include "mtrr/mtrr_image.h"

#include "platform/cpu.h"

// The rows are a table, not code: MSR, value, first address governed, size
// each byte governs, dirty flag.
constinit FIXED_MTRR_ROW mFixedMtrrTable[kFixedMtrrTableSize] = {
    {msr::kMtrrFix64k00000, 0, 0x00000, 0x10000, 0}, {msr::kMtrrFix16k80000, 0, 0x80000, 0x4000, 0},
    {msr::kMtrrFix16kA0000, 0, 0xA0000, 0x4000, 0},  {msr::kMtrrFix4kC0000, 0, 0xC0000, 0x1000, 0},
    {msr::kMtrrFix4kC8000, 0, 0xC8000, 0x1000, 0},   {msr::kMtrrFix4kD0000, 0, 0xD0000, 0x1000, 0},
    {msr::kMtrrFix4kD8000, 0, 0xD8000, 0x1000, 0},   {msr::kMtrrFix4kE0000, 0, 0xE0000, 0x1000, 0},
    {msr::kMtrrFix4kE8000, 0, 0xE8000, 0x1000, 0},   {msr::kMtrrFix4kF0000, 0, 0xF0000, 0x1000, 0},
    {msr::kMtrrFix4kF8000, 0, 0xF8000, 0x1000, 0},   {0, 0, mtrr::kFixedRangeEnd, 0, 0},
};

constinit const uint16_t mVariableMtrrMsrs[mtrr::kVariableMtrrPairCount] = {0x200, 0x202, 0x204, 0x206,
                                                                            0x208, 0x20A, 0x20C, 0x20E};
constinit VARIABLE_MTRR_DESCRIPTOR mVariableMtrrs[mtrr::kVariableMtrrPairCount] = {};
constinit uint8_t mMtrrsChanged = 0;

constinit uint8_t mPhysicalAddressBits = mtrr::kDefaultPhysicalAddressBits;
constinit uint64_t mPhysicalAddressMask = mtrr::PhysicalAddressMask(mtrr::kDefaultPhysicalAddressBits);
constinit uint8_t mTom2WriteBack = 0;
constinit uint64_t mTopOfMemory2 = 0;

namespace {

static_assert(mtrr::kVariableMtrrFirstBase == 0x200, "first pair");

// A processor without the address-size leaf, or one that reports a width
// the registers cannot hold, is taken to have the architectural default.
uint8_t ReadPhysicalAddressBits() {
  if (cpu::Cpuid(mtrr::kCpuidHighestExtendedLeaf).eax < mp::kCpuidAddressSizes) {
    return mtrr::kDefaultPhysicalAddressBits;
  }
  const uint32_t width =
      mtrr::AddressSizesEax(cpu::Cpuid(mp::kCpuidAddressSizes).eax).physical_address_bits();
  if (width == 0 || width > mtrr::kMaxPhysicalAddressBits) {
    return mtrr::kDefaultPhysicalAddressBits;
  }
  return static_cast<uint8_t>(width);
}

void ReadFixedRows() {
  for (uint32_t i = 0; i < mtrr::kFixedMtrrRowCount; ++i) {
    const uint64_t syscfg = cpu::ReadMsr(mtrr::Syscfg::kNumber);
    cpu::WriteMsr(mtrr::Syscfg::kNumber, syscfg | mtrr::kSyscfgFixedRoutingAccess);
    mFixedMtrrTable[i].Value = cpu::ReadMsr(mFixedMtrrTable[i].Msr);
    cpu::WriteMsr(mtrr::Syscfg::kNumber, syscfg);
  }
}

// Every type other than WB counts as UC above 1 MB, so a WT, WC or WP pair
// an earlier stage left is written back as UC by the next commit; an
// unused pair keeps its other fields. The block size is what the mask encodes over the processor's
// address width.
void ReadVariablePairs() {
  for (uint32_t i = 0; i < mtrr::kVariableMtrrPairCount; ++i) {
    const mtrr::VariableMtrrBase base(cpu::ReadMsr(mVariableMtrrMsrs[i]));
    const mtrr::VariableMtrrMask mask(cpu::ReadMsr(mVariableMtrrMsrs[i] + mtrr::kVariableMtrrMaskOffset));
    VARIABLE_MTRR_DESCRIPTOR& d = mVariableMtrrs[i];
    if (!mask.valid()) {
      d.Valid = 0;
      continue;
    }
    d.Valid = 1;
    d.Type = base.type() == mtrr::kTypeWriteBack ? mtrr::kTypeWriteBack : mtrr::kTypeUncached;
    d.Base = base.value() & mPhysicalAddressMask;
    const uint64_t sizeMinusOne =
        ~(mask.value() & mPhysicalAddressMask) & (mPhysicalAddressMask | mtrr::kPageOffsetMask);
    d.End = d.Base + sizeMinusOne + 1;
  }
}

}  // namespace

void ReadMtrrFacts() {
  mPhysicalAddressBits = ReadPhysicalAddressBits();
  mPhysicalAddressMask = mtrr::PhysicalAddressMask(mPhysicalAddressBits);
  const mtrr::Syscfg syscfg = mtrr::Syscfg::Read();
  mTom2WriteBack = syscfg.tom2_enable() && syscfg.tom2_default_write_back() ? 1 : 0;
  // TOM2 is read only when it matters: a processor without the window may
  // not implement the register.
  mTopOfMemory2 = mTom2WriteBack != 0 ? mtrr::TopOfMemory2::Read().value() & mPhysicalAddressMask &
                                            ~mtrr::kTopOfMemory2LowMask
                                      : 0;
}

void ReadMtrrState() {
  ReadMtrrFacts();
  ReadFixedRows();
  ReadVariablePairs();
}
