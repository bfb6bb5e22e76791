// MSR names for the report, by number and by numbered family.
#include "sim/report/msr_names.h"

namespace sim::report {

namespace {

// Turns an MSR number into a name in two stages: a linear scan of a table of exact numbers, then
// range checks for three register families whose names are built from the offset within the range.
// The table is searched first, so an exact entry would win over a family. An empty result means
// "no name", and the MSR change section then leaves its name key out.
struct Named {
  uint32_t msr;
  const char* name;
};
constexpr Named kNamed[] = {
    {0x1B, "APIC_BASE"},
    {0x8B, "PATCH_LEVEL"},
    {0xFE, "MTRRCAP"},
    {0x250, "MTRRfix64K_00000"},
    {0x258, "MTRRfix16K_80000"},
    {0x259, "MTRRfix16K_A0000"},
    {0x268, "MTRRfix4K_C0000"},
    {0x269, "MTRRfix4K_C8000"},
    {0x26A, "MTRRfix4K_D0000"},
    {0x26B, "MTRRfix4K_D8000"},
    {0x26C, "MTRRfix4K_E0000"},
    {0x26D, "MTRRfix4K_E8000"},
    {0x26E, "MTRRfix4K_F0000"},
    {0x26F, "MTRRfix4K_F8000"},
    {0x277, "PAT"},
    {0x2FF, "MTRRdefType"},
    {0xC0000080, "EFER"},
    {0xC0010010, "SYSCFG"},
    {0xC0010015, "HWCR"},
    {0xC001001A, "TOP_MEM"},
    {0xC001001D, "TOP_MEM2"},
    {0xC001001F, "NB_CFG"},
    {0xC0010056, "SMI_TRIGGER_IO"},
    {0xC0010058, "MMIO_CFG_BASE"},
    {0xC0010061, "PSTATE_LIMIT"},
    {0xC0010062, "PSTATE_CTL"},
    {0xC0010063, "PSTATE_STATUS"},
    {0xC0010111, "SMM_BASE"},
    {0xC0010112, "SMM_ADDR"},
    {0xC0010113, "SMM_MASK"},
    {0xC0010114, "VM_CR"},
    {0xC0011005, "CPUID_EXT_FEATURES"},
    {0xC00110A2, "SEMAPHORE_BASE"},
};

// The End values are exclusive: 0x200 to 0x20F holds eight base and mask pairs.
constexpr uint32_t kVariableMtrrFirst = 0x200;
constexpr uint32_t kVariableMtrrEnd = 0x210;
constexpr uint32_t kIorrFirst = 0xC0010016;
constexpr uint32_t kIorrEnd = 0xC001001A;
constexpr uint32_t kPstateFirst = 0xC0010064;
constexpr uint32_t kPstateEnd = 0xC001006C;

}  // namespace

std::string MsrName(uint32_t msr) {
  for (const Named& n : kNamed) {
    if (n.msr == msr) return n.name;
  }
  if (msr >= kVariableMtrrFirst && msr < kVariableMtrrEnd) {
    // Base and mask registers alternate, so half the offset is the pair and its parity picks the
    // kind: 0x205 has offset 5 and becomes MTRRphysMask2.
    const uint32_t pair = (msr - kVariableMtrrFirst) / 2;
    return ((msr - kVariableMtrrFirst) % 2 == 0 ? "MTRRphysBase" : "MTRRphysMask") + std::to_string(pair);
  }
  if (msr >= kIorrFirst && msr < kIorrEnd) {
    const uint32_t pair = (msr - kIorrFirst) / 2;
    return ((msr - kIorrFirst) % 2 == 0 ? "IORR_BASE" : "IORR_MASK") + std::to_string(pair);
  }
  // One register per P-state, so the offset is the index: 0xC0010066 gives PSTATE2.
  if (msr >= kPstateFirst && msr < kPstateEnd) return "PSTATE" + std::to_string(msr - kPstateFirst);
  return "";
}

}  // namespace sim::report
