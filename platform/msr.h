// Model-specific registers as typed values: each MSR the driver touches is
// defined once here (or in the subsystem that alone uses it), with its fields
// named as the processor manual names them.
#pragma once

#include "platform/base/register.h"
#include "platform/cpu.h"

namespace msr {

template <typename Derived, uint32_t Number>
class MsrRegister : public base::RegisterValue<Derived, uint64_t> {
 public:
  static constexpr uint32_t kNumber = Number;
  using base::RegisterValue<Derived, uint64_t>::RegisterValue;
  static Derived Read() { return Derived(cpu::ReadMsr(Number)); }
  void Write() const { cpu::WriteMsr(Number, this->value()); }
};

// An MSR of a numbered family (MSR base + index), read and written by index.
template <typename Derived, uint32_t Base>
class IndexedMsrRegister : public base::RegisterValue<Derived, uint64_t> {
 public:
  static constexpr uint32_t kBase = Base;
  using base::RegisterValue<Derived, uint64_t>::RegisterValue;
  static Derived Read(uint32_t index) { return Derived(cpu::ReadMsr(Base + index)); }
  void Write(uint32_t index) const { cpu::WriteMsr(Base + index, this->value()); }
};

// Extended feature enable.
struct Efer : MsrRegister<Efer, 0xC0000080> {
  using MsrRegister::MsrRegister;
  BASE_BIT(0, sce);
  BASE_BIT(8, lme);
  BASE_BIT(10, lma);
  BASE_BIT(11, nxe);
};

// MTRR default memory type.
struct MtrrDefType : MsrRegister<MtrrDefType, 0x2FF> {
  using MsrRegister::MsrRegister;
  BASE_FIELD(7, 0, type);
  BASE_BIT(10, fixed_enable);
  BASE_BIT(11, enable);
};

// System configuration: bits 18-19 expose the fixed-range MTRRs' RdMem/WrMem
// extension bits (3-4) while they are set. Bit 21 makes memory from 4 GB up
// to TOM2 system memory; bit 22 makes write-back the default type of that
// window (a variable pair over it still decides where it matches).
struct Syscfg : MsrRegister<Syscfg, 0xC0010010> {
  using MsrRegister::MsrRegister;
  BASE_BIT(18, mtrr_fix_dram_en);
  BASE_BIT(19, mtrr_fix_dram_mod_en);
  BASE_BIT(21, tom2_enable);
  BASE_BIT(22, tom2_default_write_back);
};

// Fixed-range MTRRs: one register of eight 64 KB ranges (0-512 KB), two of
// eight 16 KB ranges (512-768 KB) and eight of eight 4 KB ranges (768 KB-1 MB),
// a memory type per byte. Bits 3 (WrMem) and 4 (RdMem) of each byte are the
// extension bits that SYSCFG bits 18-19 expose.
inline constexpr uint32_t kMtrrFix64k00000 = 0x250;
inline constexpr uint32_t kMtrrFix16k80000 = 0x258;
inline constexpr uint32_t kMtrrFix16kA0000 = 0x259;
inline constexpr uint32_t kMtrrFix4kC0000 = 0x268;
inline constexpr uint32_t kMtrrFix4kC8000 = 0x269;
inline constexpr uint32_t kMtrrFix4kD0000 = 0x26A;
inline constexpr uint32_t kMtrrFix4kD8000 = 0x26B;
inline constexpr uint32_t kMtrrFix4kE0000 = 0x26C;
inline constexpr uint32_t kMtrrFix4kE8000 = 0x26D;
inline constexpr uint32_t kMtrrFix4kF0000 = 0x26E;
inline constexpr uint32_t kMtrrFix4kF8000 = 0x26F;
inline constexpr uint32_t kFixedRangeMtrrCount = 11;
inline constexpr uint32_t kFixedRangeMtrrs[kFixedRangeMtrrCount] = {
    kMtrrFix64k00000, kMtrrFix16k80000, kMtrrFix16kA0000, kMtrrFix4kC0000, kMtrrFix4kC8000, kMtrrFix4kD0000,
    kMtrrFix4kD8000,  kMtrrFix4kE0000,  kMtrrFix4kE8000,  kMtrrFix4kF0000, kMtrrFix4kF8000};
inline constexpr uint64_t kFixedRangeMtrrRdWrMemBits = 0x1818181818181818ULL;

// Northbridge configuration: bit 46 enables register bits 11:8 of the
// 0xCF8/0xCFC configuration address on family 15h models 60h-6Fh.
struct NbCfg : MsrRegister<NbCfg, 0xC001001F> {
  using MsrRegister::MsrRegister;
  BASE_BIT(46, enable_cf8_extended_config);
};

// Local APIC base.
struct ApicBase : MsrRegister<ApicBase, 0x1B> {
  using MsrRegister::MsrRegister;
  BASE_BIT(8, bsp);
  BASE_BIT(11, global_enable);
  BASE_FIELD(51, 12, base_page);
};

// PCI memory-mapped configuration base: bit 0 enables the range.
struct MmioConfigBase : MsrRegister<MmioConfigBase, 0xC0010058> {
  using MsrRegister::MsrRegister;
  BASE_BIT(0, enable);
};

// Top of memory: the end of DRAM below 4 GB.
struct TopOfMemory : MsrRegister<TopOfMemory, 0xC001001A> {
  using MsrRegister::MsrRegister;
};

// SMM base address.
struct SmmBase : MsrRegister<SmmBase, 0xC0010111> {
  using MsrRegister::MsrRegister;
};

// Hardware configuration.
struct Hwcr : MsrRegister<Hwcr, 0xC0010015> {
  using MsrRegister::MsrRegister;
  BASE_BIT(24, tsc_frequency_select);
  BASE_BIT(25, core_boost_disable);
};

// P-state current limit: the highest-numbered P-state the platform allows.
struct PstateCurrentLimit : MsrRegister<PstateCurrentLimit, 0xC0010061> {
  using MsrRegister::MsrRegister;
  BASE_FIELD(6, 4, pstate_max_val);
};

// P-state status: the current P-state, counted from the first non-boosted
// P-state on family 15h models 60h-6Fh.
struct PstateStatus : MsrRegister<PstateStatus, 0xC0010063> {
  using MsrRegister::MsrRegister;
  BASE_FIELD(2, 0, current_pstate);
};

// P-state definitions, MSR 0xC0010064 + n for P-state n = 0..7, as family
// 15h models 60h-6Fh lay them out.
inline constexpr uint32_t kPstateCount = 8;
struct PstateDefinition15h : IndexedMsrRegister<PstateDefinition15h, 0xC0010064> {
  using IndexedMsrRegister::IndexedMsrRegister;
  BASE_FIELD(5, 0, cpu_fid);
  BASE_FIELD(8, 6, cpu_did);  // divisor = 2 ^ cpu_did
  BASE_FIELD(15, 9, cpu_vid);
  BASE_BIT(63, pstate_enabled);
};

// The same registers as family 17h lays them out.
struct PstateDefinition17h : IndexedMsrRegister<PstateDefinition17h, 0xC0010064> {
  using IndexedMsrRegister::IndexedMsrRegister;
  BASE_FIELD(7, 0, cpu_fid);
  BASE_FIELD(13, 8, cpu_did);  // in eighths: 8 divides by 1
  BASE_FIELD(21, 14, cpu_vid);
  BASE_FIELD(29, 22, idd_value);
  BASE_FIELD(31, 30, idd_div);
  BASE_BIT(63, pstate_enabled);
};

}  // namespace msr
