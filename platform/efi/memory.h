// Memory types, allocation types, cacheability attribute bits and the memory
// descriptor of the boot services' memory map.
#pragma once

#include "platform/efi/types.h"

enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
};

enum EFI_ALLOCATE_TYPE : UINT32 {
  AllocateAnyPages = 0,
  AllocateMaxAddress = 1,
  AllocateAddress = 2,
  MaxAllocateType = 3,
};

inline constexpr UINTN EFI_PAGE_SIZE = 0x1000;
inline constexpr UINTN EFI_PAGE_SHIFT = 12;

// The highest address of memory below 4 GB: the ceiling an AllocateMaxAddress
// request gives for pages that 32-bit code must reach.
inline constexpr EFI_PHYSICAL_ADDRESS kHighestAddressBelow4Gb = 0xFFFFFFFF;

// Attribute bits of memory ranges (memory map and SetMemoryAttributes).
inline constexpr UINT64 EFI_MEMORY_UC = 0x1;
inline constexpr UINT64 EFI_MEMORY_WC = 0x2;
inline constexpr UINT64 EFI_MEMORY_WT = 0x4;
inline constexpr UINT64 EFI_MEMORY_WB = 0x8;
inline constexpr UINT64 EFI_MEMORY_UCE = 0x10;
inline constexpr UINT64 EFI_MEMORY_WP = 0x1000;
inline constexpr UINT64 EFI_MEMORY_RP = 0x2000;
inline constexpr UINT64 EFI_MEMORY_XP = 0x4000;
inline constexpr UINT64 EFI_MEMORY_NV = 0x8000;
inline constexpr UINT64 EFI_MEMORY_MORE_RELIABLE = 0x10000;
inline constexpr UINT64 EFI_MEMORY_RO = 0x20000;
inline constexpr UINT64 EFI_MEMORY_SP = 0x40000;
inline constexpr UINT64 EFI_MEMORY_CPU_CRYPTO = 0x80000;
inline constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ULL;

inline constexpr UINT32 EFI_MEMORY_DESCRIPTOR_VERSION = 1;

struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;  // an EFI_MEMORY_TYPE
  UINT32 Pad;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
};

static_assert(sizeof(EFI_MEMORY_TYPE) == 4 && sizeof(EFI_ALLOCATE_TYPE) == 4, "enums are 32-bit");
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40, "published size");
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8 &&
                  offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16 &&
                  offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24 &&
                  offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32,
              "published offsets");
