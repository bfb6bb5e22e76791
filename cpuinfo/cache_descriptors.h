// The cache list of a processor record: four descriptor rows (level, type,
// CPUID leaf and register, size and associativity fields) and the three
// maps that turn a raw associativity into the code a cache entry stores.
#pragma once

#include "platform/base/types.h"
#include "platform/cpu.h"
#include "platform/efi/protocols/cpu_info.h"

namespace cache {

// A pool block of four entries and the byte 0 at offset 48 that ends the
// list (the Marker of a fifth entry).
inline constexpr uint32_t kEntries = 4;
inline constexpr uint32_t kListEndOffset = kEntries * sizeof(CPU_CACHE_INFO);
inline constexpr uint32_t kBlockBytes = 60;
static_assert(kListEndOffset < kBlockBytes, "the end marker lies inside the block");

// The code stored for a raw associativity a map does not list.
inline constexpr uint8_t kUnlistedAssociativity = 2;

struct AssociativityPair {
  uint8_t raw;
  uint8_t code;
};
struct AssociativityMap {
  const AssociativityPair* pairs;
  uint32_t count;
};

enum class CpuidRegister : uint8_t { kEax, kEbx, kEcx, kEdx };

struct Descriptor {
  uint8_t level;
  uint8_t type;
  uint32_t leaf;
  CpuidRegister reg;
  uint32_t sizeShift;
  uint32_t sizeMask;
  uint32_t associativityShift;
  uint32_t associativityMask;  // its low byte is applied
  AssociativityMap map;
};

// The level whose size register counts 512-KB blocks: the stored size is
// halved into megabytes.
inline constexpr uint8_t kHalvedSizeLevel = 3;

extern const Descriptor kDescriptors[kEntries];

// First match wins; kUnlistedAssociativity when the raw value is not listed.
uint8_t MapAssociativity(const AssociativityMap& map, uint8_t raw);
// The entry a descriptor row makes from its register value.
CPU_CACHE_INFO DecodeEntry(const Descriptor& row, uint32_t registerValue);
uint32_t RegisterOf(const cpu::CpuidRegisters& r, CpuidRegister which);

}  // namespace cache

// Fills a 60-byte cache block from this processor's CPUID: the four rows in
// order (each CPUID leaf executed once), then the end marker at offset 48.
void FillCacheList(CPU_CACHE_INFO* block);
