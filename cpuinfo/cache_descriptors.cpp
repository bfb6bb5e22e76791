// The cache descriptor rows, their associativity maps, and the cache list
// they fill.
#include "cpuinfo/cache_descriptors.h"

#include "cpuinfo/record_registers.h"

namespace cache {

namespace {

constexpr AssociativityPair kFirstLevelPairs[] = {{1, 3}, {2, 4}, {3, 5}, {4, 6}, {8, 8}, {16, 9}, {255, 7}};
constexpr AssociativityPair kSecondLevelPairs[] = {{0, 2}, {1, 3}, {2, 4}, {4, 6}, {6, 8}, {8, 9}, {15, 7}};
constexpr AssociativityPair kThirdLevelPairs[] = {{0, 2},   {1, 3},   {2, 4},   {4, 6},  {6, 8},  {8, 9},
                                                  {10, 11}, {11, 12}, {12, 13}, {13, 2}, {14, 2}, {15, 7}};

template <uint32_t N>
constexpr AssociativityMap MapOf(const AssociativityPair (&pairs)[N]) {
  return AssociativityMap{pairs, N};
}

// Cache type codes of the rows: the first-level instruction cache (leaf
// 0x80000005 EDX), and the first-level data cache and the unified second
// and third levels, which share one code.
constexpr uint8_t kTypeInstruction = 3;
constexpr uint8_t kTypeDataOrUnified = 4;

}  // namespace

constinit const Descriptor kDescriptors[kEntries] = {
    {1, kTypeInstruction, cpuid::kL1CacheAndTlb, CpuidRegister::kEdx, 24, 0xFF, 16, 0xFF,
     MapOf(kFirstLevelPairs)},
    {1, kTypeDataOrUnified, cpuid::kL1CacheAndTlb, CpuidRegister::kEcx, 24, 0xFF, 16, 0xFF,
     MapOf(kFirstLevelPairs)},
    {2, kTypeDataOrUnified, cpuid::kL2L3CacheAndTlb, CpuidRegister::kEcx, 16, 0xFFFF, 12, 0xF,
     MapOf(kSecondLevelPairs)},
    {3, kTypeDataOrUnified, cpuid::kL2L3CacheAndTlb, CpuidRegister::kEdx, 18, 0x3FFF, 12, 0xF,
     MapOf(kThirdLevelPairs)},
};

uint8_t MapAssociativity(const AssociativityMap& map, uint8_t raw) {
  for (uint32_t i = 0; i < map.count; ++i) {
    if (map.pairs[i].raw == raw) return map.pairs[i].code;
  }
  return kUnlistedAssociativity;
}

CPU_CACHE_INFO DecodeEntry(const Descriptor& row, uint32_t registerValue) {
  CPU_CACHE_INFO entry = {};
  entry.Marker = CPU_CACHE_INFO_VALID;
  entry.Level = row.level;
  entry.Type = row.type;
  entry.Size = (registerValue >> row.sizeShift) & row.sizeMask;
  if (row.level == kHalvedSizeLevel) entry.Size >>= 1;
  const uint8_t raw = static_cast<uint8_t>((registerValue >> row.associativityShift) &
                                           static_cast<uint8_t>(row.associativityMask));
  entry.Associativity = MapAssociativity(row.map, raw);
  return entry;
}

uint32_t RegisterOf(const cpu::CpuidRegisters& r, CpuidRegister which) {
  switch (which) {
    case CpuidRegister::kEax:
      return r.eax;
    case CpuidRegister::kEbx:
      return r.ebx;
    case CpuidRegister::kEcx:
      return r.ecx;
    case CpuidRegister::kEdx:
      return r.edx;
  }
  return 0;
}

}  // namespace cache

// Only the fields the list defines are stored: the entries' reserved bytes
// and the block's tail keep what the block held (the records' blocks are
// cleared when they are allocated).
void FillCacheList(CPU_CACHE_INFO* block) {
  cpu::CpuidRegisters r = {};
  uint32_t leaf = 0;
  for (uint32_t i = 0; i < cache::kEntries; ++i) {
    const cache::Descriptor& row = cache::kDescriptors[i];
    if (i == 0 || row.leaf != leaf) {
      leaf = row.leaf;
      r = cpu::Cpuid(leaf);
    }
    const CPU_CACHE_INFO entry = cache::DecodeEntry(row, cache::RegisterOf(r, row.reg));
    block[i].Marker = entry.Marker;
    block[i].Level = entry.Level;
    block[i].Type = entry.Type;
    block[i].Size = entry.Size;
    block[i].Associativity = entry.Associativity;
  }
  reinterpret_cast<uint8_t*>(block)[cache::kListEndOffset] = CPU_CACHE_INFO_END;
}
