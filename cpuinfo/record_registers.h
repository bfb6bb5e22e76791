// The registers the processor records are filled from: the CPUID leaves
// of the signature, brand string and caches (the core-count leaf is
// mp/core_count.h's), the microcode patch level, and the two family-17h
// MSRs the Setup options set.
#pragma once

#include "mp/core_count.h"
#include "platform/base/register.h"
#include "platform/msr.h"

namespace cpuid {

inline constexpr uint32_t kSignatureAndFeatures = 1;
inline constexpr uint32_t kBrandStringFirst = 0x80000002;
inline constexpr uint32_t kBrandStringLeaves = 3;
inline constexpr uint32_t kL1CacheAndTlb = 0x80000005;
inline constexpr uint32_t kL2L3CacheAndTlb = 0x80000006;

// CPUID 1 EBX: logical processors per package in bits 23:16, valid when
// EDX bit 28 (hyper-threading capable) is set.
struct SignatureEbx : base::RegisterValue<SignatureEbx, uint32_t> {
  using RegisterValue::RegisterValue;
  BASE_FIELD(23, 16, logical_processor_count);
};
struct SignatureEdx : base::RegisterValue<SignatureEdx, uint32_t> {
  using RegisterValue::RegisterValue;
  BASE_BIT(28, htt);
};
// CPUID 1 EAX bits 7:0: the stepping and model bits.
struct SignatureEax : base::RegisterValue<SignatureEax, uint32_t> {
  using RegisterValue::RegisterValue;
  BASE_FIELD(7, 0, stepping_and_model);
};
}  // namespace cpuid

namespace msr {

// Microcode patch level: the loaded patch in the low 32 bits.
struct PatchLevel : MsrRegister<PatchLevel, 0x8B> {
  using MsrRegister::MsrRegister;
  BASE_FIELD(31, 0, patch_level);
};

// Virtual-machine control: bit 4 disables the secure-virtual-machine
// extensions, bit 3 locks that choice.
struct VmCr : MsrRegister<VmCr, 0xC0010114> {
  using MsrRegister::MsrRegister;
  BASE_BIT(3, lock);
  BASE_BIT(4, svm_disable);
};

// The extended feature bits CPUID 80000001h reports (ECX in the high half,
// EDX in the low): bit 20 is the no-execute capability.
struct CpuidExtendedFeatures : MsrRegister<CpuidExtendedFeatures, 0xC0011005> {
  using MsrRegister::MsrRegister;
  BASE_BIT(20, no_execute);
};

}  // namespace msr
