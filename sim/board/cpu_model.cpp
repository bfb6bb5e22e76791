// The catalogue of simulated processor models and the CPUID tables built
// from them.
#include "sim/board/cpu_model.h"

#include <algorithm>
#include <cstring>

namespace sim::board {

namespace {

// Standard and extended leaves the tables fill.
constexpr uint32_t kLeafVendor = 0x0;
constexpr uint32_t kLeafSignature = 0x1;
constexpr uint32_t kLeafExtendedMax = 0x80000000;
constexpr uint32_t kLeafExtendedSignature = 0x80000001;
constexpr uint32_t kLeafBrandFirst = 0x80000002;
// Three leaves of 16 bytes hold 48 characters, the same limit as kBrandStringMax.
constexpr uint32_t kBrandLeaves = 3;
constexpr size_t kBytesPerLeaf = 16;  // EAX, EBX, ECX, EDX
constexpr size_t kWordBytes = 4;
constexpr uint32_t kLeafL1Caches = 0x80000005;
constexpr uint32_t kLeafL2L3Caches = 0x80000006;
constexpr uint32_t kLeafPowerManagement = 0x80000007;
constexpr uint32_t kLeafAddressSizes = 0x80000008;

// The maximum that leaf 0 reports, not the last leaf filled here: BuildCpuidTable sets standard
// leaves 0 and 1 and extended leaves up to 80000008h.
constexpr uint32_t kHighestStandardLeaf = 0xD;
constexpr uint32_t kHighestExtendedLeaf = 0x8000001F;

// Leaf 0: a neutral twelve-character vendor text, "SimulatedCPU", in EBX,
// EDX, ECX order.
constexpr char kVendorText[] = "SimulatedCPU";

// Signature fields (CPUID 1 EAX).
constexpr uint32_t kBaseFamilyExtended = 0xF;  // families above 0Fh add the extended family
constexpr unsigned kSteppingShift = 0;
constexpr unsigned kModelShift = 4;
constexpr unsigned kFamilyShift = 8;
constexpr unsigned kExtendedModelShift = 16;
constexpr unsigned kExtendedFamilyShift = 20;
constexpr uint32_t kNibble = 0xF;
constexpr unsigned kNibbleBits = 4;

// CPUID 1 EBX and EDX.
constexpr unsigned kLogicalCountShift = 16;
constexpr unsigned kInitialApicIdShift = 24;
constexpr uint32_t kClflushLineSize = 0x00000800;  // 8 x 8 bytes
// Bit 28 is clear here so that BuildCpuidTable can add it just for packages with more than one
// processor.
constexpr uint32_t kFeaturesEdx = 0x078BFBFF;      // FPU .. SSE2 without HTT
constexpr uint32_t kEdxHtt = 1u << 28;
constexpr uint32_t kFeaturesEcx = 0x7ED8320B;
// Family 15h: no RDRAND (bit 30) nor MOVBE (bit 22).
constexpr uint32_t kFeaturesEcx15h = 0x3E98320B;
constexpr uint8_t kFamily15h = 0x15;

// CPUID 80000001h.
constexpr unsigned kPackageTypeShift = 28;
// default_msrs.cpp holds this word and the EDX one below as a single value for MSR 0xC0011005,
// with ECX in the upper half. Change them together, or CPUID and the MSR disagree.
constexpr uint32_t kExtendedFeaturesEcx = 0x35C233FF;
constexpr uint32_t kExtendedFeaturesEdx = 0x2FD3FBFF;  // long mode, no-execute, ...

// CPUID 80000007h EDX and 80000008h.
constexpr uint32_t kPowerManagementEdx = 0x00000779;
constexpr uint32_t kEdxHardwarePstates = 1u << 7;
constexpr uint32_t kAddressSizes = 0x00003030;  // 48 physical, 48 linear bits
constexpr unsigned kApicIdSizeShift = 12;

// Cache descriptors: L1 as size KB 31:24, associativity 23:16, lines per
// tag 15:8, line size 7:0; L2 as size KB 31:16, associativity code 15:12;
// L3 as size in 512 KB units 31:18, associativity code 15:12.
constexpr CacheGeometry kCaches17h = {0x20080140, 0x40040140, 0x02006140, 0x00408040};
constexpr CacheGeometry kCaches17hLarge = {0x20080140, 0x20080140, 0x02006140, 0x00808040};
// The zero L3 descriptor means there is no L3 cache; L2 is 0x400 = 1024 KB.
constexpr CacheGeometry kCaches15h = {0x20080140, 0x60030140, 0x04008140, 0x00000000};

// Package types.
constexpr uint8_t kPackageDesktop = 0x0;
constexpr uint8_t kPackageType2 = 0x2;

// Keep the rows sorted by family and model, as KnownModels promises. The brand strings make this a
// run-time initialisation, so a static initialiser in another source file can't count on the list
// being filled.
const std::vector<CpuModel> kModels = {
    {0x15, 0x60, 0x1, kPackageType2, kCaches15h, kBrandString15h},
    {0x15, 0x65, 0x1, kPackageType2, kCaches15h, kBrandString15h},
    {0x15, 0x6B, 0x0, kPackageDesktop, kCaches15h, kBrandString15h},
    {0x17, 0x01, 0x1, kPackageType2, kCaches17h, kBrandString},
    {0x17, 0x08, 0x2, kPackageType2, kCaches17h, kBrandString},
    {0x17, 0x11, 0x0, kPackageDesktop, kCaches17h, kBrandString},
    {0x17, 0x18, 0x1, kPackageDesktop, kCaches17h, kBrandString},
    {0x17, 0x31, 0x0, kPackageType2, kCaches17hLarge, kBrandString},
    {0x17, 0x71, 0x0, kPackageDesktop, kCaches17hLarge, kBrandString},
};

// Copies four characters in host byte order, with no need for alignment. On a little-endian host
// the first character lands in the low byte, as CPUID text requires: "Simu" gives 0x756D6953. Four
// bytes must be readable at `text`.
uint32_t Word(const char* text) {
  uint32_t w = 0;
  std::memcpy(&w, text, sizeof w);
  return w;
}

}  // namespace

const std::vector<CpuModel>& KnownModels() {
  return kModels;
}

// Stepping takes no part in the match. The result is a copy, so a caller can change its brand
// string or stepping without touching the catalogue.
std::optional<CpuModel> FindModel(uint8_t family, uint8_t model) {
  for (const CpuModel& m : kModels) {
    if (m.family == family && m.model == model) return m;
  }
  return std::nullopt;
}

// Families above 0Fh are split so that base plus extended family gives the family again, and the
// model is split into two nibbles. Family 0x17, model 0x71, stepping 0 gives base 0xF, extended
// family 8, model nibbles 1 and 7: 0x00870F10.
uint32_t Signature(uint8_t family, uint8_t model, uint8_t stepping) {
  uint32_t extendedFamily = family > kBaseFamilyExtended ? family - kBaseFamilyExtended : 0;
  uint32_t baseFamily = family > kBaseFamilyExtended ? kBaseFamilyExtended : family;
  return (uint32_t{stepping} & kNibble) << kSteppingShift | (uint32_t{model} & kNibble) << kModelShift |
         baseFamily << kFamilyShift | (uint32_t{model} >> kNibbleBits & kNibble) << kExtendedModelShift |
         extendedFamily << kExtendedFamilyShift;
}

CpuidTable BuildCpuidTable(const CpuidInputs& in) {
  CpuidTable t;
  const CpuModel& m = in.model;
  const uint32_t signature = Signature(m.family, m.model, m.stepping);

  // Registers are listed as EAX, EBX, ECX, EDX, but the text runs EBX, EDX, ECX. That is why
  // offset 8 ("dCPU") comes before offset 4 ("late").
  t.Set(kLeafVendor, {kHighestStandardLeaf, Word(kVendorText), Word(kVendorText + 2 * kWordBytes),
                      Word(kVendorText + kWordBytes)});

  uint32_t edx = kFeaturesEdx | (in.processorCount > 1 ? kEdxHtt : 0);
  // The widening to 32 bits comes before the shift, since an APIC ID of 0x80 or more would
  // overflow a signed int. APIC ID 3 of 4 processors gives 0x03040800. This register is the only
  // place where the APIC ID enters the table.
  uint32_t ebx = uint32_t{in.apicId} << kInitialApicIdShift |
                 uint32_t{in.processorCount} << kLogicalCountShift | kClflushLineSize;
  t.Set(kLeafSignature, {signature, ebx, m.family == kFamily15h ? kFeaturesEcx15h : kFeaturesEcx, edx});

  t.Set(kLeafExtendedMax, {kHighestExtendedLeaf, 0, 0, 0});
  t.Set(kLeafExtendedSignature, {signature, uint32_t{m.packageType} << kPackageTypeShift,
                                 kExtendedFeaturesEcx, kExtendedFeaturesEdx});

  // The zeroed buffer pads short texts with NULs, and the bounded copy cuts long ones at 48
  // characters. A text of exactly 48 has no terminator, and the loop needs none. The 26 characters
  // of kBrandString end in the second leaf, so the third is all zero.
  char brand[kBrandLeaves * kBytesPerLeaf] = {};
  std::memcpy(brand, m.brandString.data(), std::min(m.brandString.size(), sizeof brand));
  for (uint32_t i = 0; i < kBrandLeaves; ++i) {
    const char* chunk = brand + i * kBytesPerLeaf;
    t.Set(kLeafBrandFirst + i, {Word(chunk), Word(chunk + kWordBytes), Word(chunk + 2 * kWordBytes),
                                Word(chunk + 3 * kWordBytes)});
  }

  t.Set(kLeafL1Caches, {0, 0, m.caches.l1Data, m.caches.l1Instruction});
  t.Set(kLeafL2L3Caches, {0, 0, m.caches.l2, m.caches.l3});
  // Bit 7 is clear in the base value, so it appears only on request: 0x779 becomes 0x7F9.
  t.Set(kLeafPowerManagement,
        {0, 0, 0, in.hardwarePstates ? kPowerManagementEdx | kEdxHardwarePstates : kPowerManagementEdx});

  // The field holds the count less one. Zero is handled apart because the unsigned subtraction
  // would wrap to 0xFFFFFFFF and fill the whole register.
  uint32_t cores = in.processorCount == 0 ? 0 : in.processorCount - 1u;
  // Ends as the smallest number of bits that can number every processor. Six processors need 3
  // bits, so ECX is 5 | 3 << 12 = 0x3005; one processor needs 0 bits. The 8-bit count keeps the
  // result at 8 or less, within the four-bit field.
  uint32_t apicIdSize = 0;
  while ((1u << apicIdSize) < in.processorCount) ++apicIdSize;
  t.Set(kLeafAddressSizes, {kAddressSizes, 0, cores | apicIdSize << kApicIdSizeShift, 0});
  return t;
}

}  // namespace sim::board
