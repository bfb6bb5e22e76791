// Hand-off blocks (HOBs): the list an earlier boot phase leaves for this one,
// found through the configuration table under EFI_HOB_LIST_GUID. Each HOB
// starts with the generic header and is followed by the next at HobLength.
#pragma once

#include "platform/efi/guid.h"
#include "platform/efi/memory.h"
#include "platform/efi/types.h"

// Defines the binary records through which an earlier boot phase passes facts to this one. Each
// record begins with the same 8-byte header, so a reader uses HobType to choose the structure to
// cast to, then moves HobLength bytes on to the next record until it meets the end-of-list type.
// GUID extension records are told apart further by Name. The assertions pin sizes and offsets
// because writer and reader agree on nothing but this layout.
inline constexpr EFI_GUID EFI_HOB_LIST_GUID = {
    0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

inline constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
inline constexpr UINT16 EFI_HOB_TYPE_MEMORY_ALLOCATION = 0x0002;
inline constexpr UINT16 EFI_HOB_TYPE_RESOURCE_DESCRIPTOR = 0x0003;
inline constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
inline constexpr UINT16 EFI_HOB_TYPE_FV = 0x0005;
inline constexpr UINT16 EFI_HOB_TYPE_CPU = 0x0006;
inline constexpr UINT16 EFI_HOB_TYPE_MEMORY_POOL = 0x0007;
inline constexpr UINT16 EFI_HOB_TYPE_FV2 = 0x0009;
inline constexpr UINT16 EFI_HOB_TYPE_LOAD_PEIM_UNUSED = 0x000A;
inline constexpr UINT16 EFI_HOB_TYPE_UEFI_CAPSULE = 0x000B;
inline constexpr UINT16 EFI_HOB_TYPE_FV3 = 0x000C;
// Marks a record to be ignored; its length still counts, so a walk can step over it.
inline constexpr UINT16 EFI_HOB_TYPE_UNUSED = 0xFFFE;
// A walk must stop here, since what follows is not a HOB.
inline constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  // HOBs are padded to a multiple of 8: a GUID HOB with 5 data bytes has 24 + 5 = 29, rounded up
  // to 32. The length can therefore exceed the real data.
  UINT16 HobLength;  // bytes, this header included
  UINT32 Reserved;
};

// Boot modes, as the hand-off information table reports them.
using EFI_BOOT_MODE = UINT32;
inline constexpr EFI_BOOT_MODE BOOT_WITH_FULL_CONFIGURATION = 0x00;
inline constexpr EFI_BOOT_MODE BOOT_WITH_MINIMAL_CONFIGURATION = 0x01;
inline constexpr EFI_BOOT_MODE BOOT_ASSUMING_NO_CONFIGURATION_CHANGES = 0x02;
inline constexpr EFI_BOOT_MODE BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS = 0x03;
inline constexpr EFI_BOOT_MODE BOOT_WITH_DEFAULT_SETTINGS = 0x04;
inline constexpr EFI_BOOT_MODE BOOT_ON_S4_RESUME = 0x05;
inline constexpr EFI_BOOT_MODE BOOT_ON_S5_RESUME = 0x06;
inline constexpr EFI_BOOT_MODE BOOT_WITH_MFG_MODE_SETTINGS = 0x07;
inline constexpr EFI_BOOT_MODE BOOT_ON_S2_RESUME = 0x10;
// Modes are plain values, not flags: 0x11 shares a bit with S2 resume (0x10), so compare for
// equality.
inline constexpr EFI_BOOT_MODE BOOT_ON_S3_RESUME = 0x11;
inline constexpr EFI_BOOT_MODE BOOT_ON_FLASH_UPDATE = 0x12;
inline constexpr EFI_BOOT_MODE BOOT_IN_RECOVERY_MODE = 0x20;

inline constexpr UINT32 EFI_HOB_HANDOFF_TABLE_VERSION = 0x0009;

// The first HOB of every list.
struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;
  // These limits are physical addresses held as integers, not pointers.
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};

struct EFI_HOB_MEMORY_ALLOCATION_HEADER {
  EFI_GUID Name;
  EFI_PHYSICAL_ADDRESS MemoryBaseAddress;
  UINT64 MemoryLength;
  EFI_MEMORY_TYPE MemoryType;
  // Fills the structure from 36 to 40 bytes, a multiple of its 8-byte alignment.
  UINT8 Reserved[4];
};

struct EFI_HOB_MEMORY_ALLOCATION {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
};

using EFI_RESOURCE_TYPE = UINT32;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_SYSTEM_MEMORY = 0x00;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_MEMORY_MAPPED_IO = 0x01;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_IO = 0x02;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_FIRMWARE_DEVICE = 0x03;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_MEMORY_MAPPED_IO_PORT = 0x04;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_MEMORY_RESERVED = 0x05;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_IO_RESERVED = 0x06;

using EFI_RESOURCE_ATTRIBUTE_TYPE = UINT32;

// Describes one range of memory or I/O space; the fields add up to 8 + 16 + 4 + 4 + 8 + 8 = 48
// bytes without padding.
struct EFI_HOB_RESOURCE_DESCRIPTOR {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Owner;
  EFI_RESOURCE_TYPE ResourceType;
  EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  UINT64 ResourceLength;
};

// A GUID extension HOB: the header and the name, then the owner's data.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  // Identifies the data's format, so compare it before reading anything after the header.
  EFI_GUID Name;
};

struct EFI_HOB_FIRMWARE_VOLUME {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
};

struct EFI_HOB_CPU {
  EFI_HOB_GENERIC_HEADER Header;
  // A width, not a size: 36 means 2^36 bytes, or 64 GB.
  UINT8 SizeOfMemorySpace;  // address bits
  UINT8 SizeOfIoSpace;
  // Brings the 10 bytes used up to 16, keeping the next HOB 8-byte aligned.
  UINT8 Reserved[6];
};

// A memory pool HOB is the header followed by the pool.
struct EFI_HOB_MEMORY_POOL {
  EFI_HOB_GENERIC_HEADER Header;
};

static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8 && offsetof(EFI_HOB_GENERIC_HEADER, HobLength) == 2,
              "published header");
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "published size");
// Version and BootMode fill bytes 8 to 15, so the 64-bit addresses start aligned at 16.
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, Version) == 8 &&
                  offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) == 12 &&
                  offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop) == 16 &&
                  offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryBottom) == 40 &&
                  offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48,
              "published offsets; the boot mode is read at byte 12");
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_HEADER) == 40 && sizeof(EFI_HOB_MEMORY_ALLOCATION) == 48 &&
                  offsetof(EFI_HOB_MEMORY_ALLOCATION, AllocDescriptor) == 8,
              "published layout");
static_assert(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) == 48 &&
                  offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceType) == 24 &&
                  offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart) == 32,
              "published layout");
// 8 + 16 = 24, so adding one to a pointer of this type lands on the first data byte;
// CpuInfoHobData relies on that.
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24 && offsetof(EFI_HOB_GUID_TYPE, Name) == 8,
              "GUID HOB data begins at byte 24");
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME) == 24 && sizeof(EFI_HOB_CPU) == 16 &&
                  sizeof(EFI_HOB_MEMORY_POOL) == 8,
              "published sizes");
