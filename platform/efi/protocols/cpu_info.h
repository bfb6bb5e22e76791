// CPU_INFO_PROTOCOL: the platform's one-member protocol that hands out the
// 64-byte record describing a processor (signature, features, brand string,
// caches, clock and voltage figures) by processor index.
#pragma once

#include "platform/efi/guid.h"
#include "platform/efi/types.h"

inline constexpr EFI_GUID CPU_INFO_PROTOCOL_GUID = {
    0xF109F361, 0x370C, 0x4D9C, {0xB1, 0xAB, 0x7C, 0xA2, 0xD4, 0xC8, 0xB3, 0xFF}};

// One cache of a record's list; the list ends at an entry whose Marker is 0.
inline constexpr UINT8 CPU_CACHE_INFO_VALID = 0xFF;
inline constexpr UINT8 CPU_CACHE_INFO_END = 0x00;

struct CPU_CACHE_INFO {
  UINT8 Marker;
  UINT8 Level;
  UINT8 Type;
  UINT8 Reserved0;
  UINT32 Size;  // kilobytes; megabytes for a level-3 cache
  UINT8 Associativity;
  UINT8 Reserved1[3];
};

struct CPU_INFO_RECORD {
  UINT32 CpuidSignature;  // CPUID 1 EAX
  UINT32 Reserved0;
  UINT64 CpuidFeatures;  // CPUID 1 ECX in bits 63:32, EDX in bits 31:0
  CHAR8* BrandString;    // NUL-terminated, leading blanks skipped
  UINT8 Reserved1;
  UINT8 LogicalProcessorCount;
  UINT8 Reserved2;
  UINT8 Reserved3;
  UINT32 Reserved4;
  UINT32 PstateFrequencyMhz;
  UINT32 TscFrequencyMhz;
  UINT32 PstateVoltageMv;
  UINT32 MicrocodePatchLevel;
  CPU_CACHE_INFO* CacheInfo;
  UINT64 Reserved5;
};

struct CPU_INFO_PROTOCOL;

using CPU_INFO_PROTOCOL_GET_CPU_INFO = EFI_STATUS(EFIAPI*)(CPU_INFO_PROTOCOL* This, UINTN Index,
                                                           CPU_INFO_RECORD** Record);

struct CPU_INFO_PROTOCOL {
  CPU_INFO_PROTOCOL_GET_CPU_INFO GetCpuInfo;
};

static_assert(sizeof(CPU_CACHE_INFO) == 12 && offsetof(CPU_CACHE_INFO, Size) == 4 &&
                  offsetof(CPU_CACHE_INFO, Associativity) == 8,
              "12-byte cache entry");
static_assert(sizeof(CPU_INFO_RECORD) == 64, "64-byte record");
static_assert(offsetof(CPU_INFO_RECORD, CpuidFeatures) == 8 && offsetof(CPU_INFO_RECORD, BrandString) == 16 &&
                  offsetof(CPU_INFO_RECORD, LogicalProcessorCount) == 25 &&
                  offsetof(CPU_INFO_RECORD, Reserved2) == 26 && offsetof(CPU_INFO_RECORD, Reserved4) == 28 &&
                  offsetof(CPU_INFO_RECORD, PstateFrequencyMhz) == 32 &&
                  offsetof(CPU_INFO_RECORD, TscFrequencyMhz) == 36 &&
                  offsetof(CPU_INFO_RECORD, PstateVoltageMv) == 40 &&
                  offsetof(CPU_INFO_RECORD, MicrocodePatchLevel) == 44 &&
                  offsetof(CPU_INFO_RECORD, CacheInfo) == 48 && offsetof(CPU_INFO_RECORD, Reserved5) == 56,
              "record offsets");
static_assert(sizeof(CPU_INFO_PROTOCOL) == 8, "one service");
