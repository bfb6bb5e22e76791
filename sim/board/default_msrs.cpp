// Default MSR contents by family: the MTRRs as memory initialisation leaves
// them, the configuration, top-of-memory, P-state and SMM registers.
#include "sim/board/default_msrs.h"

#include "mp/smi_semaphore_registers.h"
#include "platform/msr.h"

namespace sim::board {

namespace {

constexpr uint8_t kFamily15h = 0x15;

// Registers without a typed definition in the driver's platform layer.
constexpr uint32_t kMtrrCapabilities = 0xFE;
constexpr uint32_t kMicrocodePatchLevel = 0x8B;
constexpr uint32_t kVariableMtrrFirst = 0x200;
constexpr uint32_t kVariableMtrrRegisters = 16;
constexpr uint32_t kIorrFirst = 0xC0010016;  // IORR base/mask pairs, 16h-19h
constexpr uint32_t kIorrRegisters = 4;
constexpr uint32_t kTopMem2 = 0xC001001D;
constexpr uint32_t kSmiTriggerIo = 0xC0010056;
constexpr uint32_t kPstateControl = 0xC0010062;
constexpr uint32_t kSmmAddress = 0xC0010112;
constexpr uint32_t kSmmMask = 0xC0010113;
constexpr uint32_t kVmCr = 0xC0010114;
constexpr uint32_t kCpuidExtendedFeatures = 0xC0011005;
constexpr uint32_t kFamily15hConfig1 = 0xC0011021;
constexpr uint32_t kFamily15hConfig2 = 0xC0011022;
constexpr uint32_t kFamily15hConfig3 = 0xC001102A;

// Values.
constexpr uint64_t kMtrrCapValue = 0x508;                    // 8 variable pairs, fixed ranges, WC
constexpr uint64_t kFixedWriteBack = 0x1E1E1E1E1E1E1E1EULL;  // WB with RdMem/WrMem
constexpr uint64_t kFixedUncached = 0;
constexpr uint64_t kFixedWriteProtect = 0x0505050505050505ULL;
constexpr uint64_t kMtrrDefaultEnabledUc = 0xC00;
constexpr uint64_t kSyscfgValue = 0x00140000;  // fixed-range DRAM attributes, variable DRAM
constexpr uint64_t kHwcrValue = 0x00000010;
constexpr uint64_t kApicBaseValue = 0xFEE00800;  // base 0xFEE00000, global enable
constexpr uint64_t kApicBaseBsp = 0x100;
constexpr uint64_t kTopMemValue = 0x80000000;
constexpr uint64_t kTopMem2Value = 0x0000000280000000ULL;
constexpr uint64_t kMmioConfigBaseValue = 0xF8000021;  // 0xF8000000, 256 buses, enabled
constexpr uint64_t kSmmSaveAreaStride = 0x2000;        // 8 KB of TSEG per processor
constexpr uint64_t kSmmAddressValue = 0x7F000000;
constexpr uint64_t kSmmMaskValue = 0x0000FFFFFF000003ULL;
constexpr uint64_t kExtendedFeaturesValue = 0x35C233FF2FD3FBFFULL;  // CPUID 80000001h ECX:EDX
constexpr uint64_t kSemaphoreBaseNone = 0xFFFFFFFF;

struct FamilyValues {
  uint64_t patchLevel;
  uint64_t pstateLimit;
  uint64_t pstates[msr::kPstateCount];
};

// Family 17h P-states: enabled (bit 63), FID 7:0, DID 13:8, VID 21:14,
// IddValue 29:22, IddDiv 31:30: 3500, 3000 and 2500 MHz.
constexpr FamilyValues k17h = {
    0x08001230, 0x20, {0x800000004414088CULL, 0x8000000044180878ULL, 0x80000000441C0864ULL, 0, 0, 0, 0, 0}};
// Family 15h P-states: FID 5:0, DID 8:6, VID 15:9, enabled (bit 63):
// 3600, 3200 and 2800 MHz.
constexpr FamilyValues k15h = {
    0x06006118, 0x40, {0x8000000000004014ULL, 0x8000000000005010ULL, 0x800000000000600CULL, 0, 0, 0, 0, 0}};

}  // namespace

std::map<uint32_t, uint64_t> DefaultMsrs(uint8_t family, bool bsp) {
  const bool f15 = family == kFamily15h;
  const FamilyValues& v = f15 ? k15h : k17h;
  std::map<uint32_t, uint64_t> m;
  m[msr::ApicBase::kNumber] = kApicBaseValue | (bsp ? kApicBaseBsp : 0);
  m[kMtrrCapabilities] = kMtrrCapValue;
  m[kMicrocodePatchLevel] = v.patchLevel;
  for (uint32_t i = 0; i < kVariableMtrrRegisters; ++i) m[kVariableMtrrFirst + i] = 0;
  m[msr::kMtrrFix64k00000] = kFixedWriteBack;
  m[msr::kMtrrFix16k80000] = kFixedWriteBack;
  m[msr::kMtrrFix16kA0000] = kFixedUncached;
  for (uint32_t fixed :
       {msr::kMtrrFix4kC0000, msr::kMtrrFix4kC8000, msr::kMtrrFix4kD0000, msr::kMtrrFix4kD8000,
        msr::kMtrrFix4kE0000, msr::kMtrrFix4kE8000, msr::kMtrrFix4kF0000, msr::kMtrrFix4kF8000}) {
    m[fixed] = kFixedWriteProtect;
  }
  m[msr::MtrrDefType::kNumber] = kMtrrDefaultEnabledUc;
  m[msr::Syscfg::kNumber] = kSyscfgValue;
  m[msr::Hwcr::kNumber] = kHwcrValue;
  for (uint32_t i = 0; i < kIorrRegisters; ++i) m[kIorrFirst + i] = 0;
  m[msr::TopOfMemory::kNumber] = kTopMemValue;
  m[kTopMem2] = kTopMem2Value;
  m[kSmiTriggerIo] = 0;
  m[msr::MmioConfigBase::kNumber] = kMmioConfigBaseValue;
  m[msr::PstateCurrentLimit::kNumber] = v.pstateLimit;
  m[kPstateControl] = 0;
  m[msr::PstateStatus::kNumber] = 0;
  for (uint32_t i = 0; i < msr::kPstateCount; ++i) m[msr::PstateDefinition17h::kBase + i] = v.pstates[i];
  m[msr::SmmBase::kNumber] = DefaultSmmBase(0);
  m[kSmmAddress] = kSmmAddressValue;
  m[kSmmMask] = kSmmMaskValue;
  m[kVmCr] = 0;
  m[kCpuidExtendedFeatures] = kExtendedFeaturesValue;
  if (f15) {
    m[msr::NbCfg::kNumber] = 0;
    m[kFamily15hConfig1] = 0;
    m[kFamily15hConfig2] = 0;
    m[kFamily15hConfig3] = 0;
    m[smi_semaphore::SemaphoreBaseMsr::kNumber] = kSemaphoreBaseNone;
  }
  return m;
}

uint64_t DefaultSmmBase(uint8_t apicId) {
  return kSmmAddressValue + uint64_t{apicId} * kSmmSaveAreaStride;
}

}  // namespace sim::board
