// The header that opens the system table and the boot- and runtime-services
// tables, and the revision encoding the tables carry.
#pragma once

#include "platform/efi/types.h"

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};

// Revisions: major in bits 31:16, minor in bits 15:0 (2.70 is minor 70).
constexpr UINT32 EfiRevision(UINT32 major, UINT32 minor) {
  return (major << 16) | minor;
}
inline constexpr UINT32 EFI_2_70_SYSTEM_TABLE_REVISION = EfiRevision(2, 70);
static_assert(EFI_2_70_SYSTEM_TABLE_REVISION == 0x00020046, "revision 2.70");

static_assert(sizeof(EFI_TABLE_HEADER) == 24, "published size");
static_assert(offsetof(EFI_TABLE_HEADER, Revision) == 8 && offsetof(EFI_TABLE_HEADER, HeaderSize) == 12 &&
                  offsetof(EFI_TABLE_HEADER, CRC32) == 16,
              "published offsets");
