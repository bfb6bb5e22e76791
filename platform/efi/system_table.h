// EFI_SYSTEM_TABLE, the one structure an image receives at its entry, with
// the configuration table it points to and the image entry point type.
#pragma once

#include "platform/efi/boot_services.h"
#include "platform/efi/guid.h"
#include "platform/efi/runtime_services.h"
#include "platform/efi/table_header.h"
#include "platform/efi/types.h"

// The console protocols are reached only through the table's pointers; the
// driver never uses them, so they stay incomplete.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID* VendorTable;
};

inline constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ULL;  // "IBI SYST"

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};

using EFI_IMAGE_ENTRY_POINT = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24 && offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16,
              "a GUID and a table address");
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120, "published size");
static_assert(
    offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 24 && offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 32 &&
        offsetof(EFI_SYSTEM_TABLE, ConsoleInHandle) == 40 && offsetof(EFI_SYSTEM_TABLE, ConIn) == 48 &&
        offsetof(EFI_SYSTEM_TABLE, ConsoleOutHandle) == 56 && offsetof(EFI_SYSTEM_TABLE, ConOut) == 64 &&
        offsetof(EFI_SYSTEM_TABLE, StandardErrorHandle) == 72 && offsetof(EFI_SYSTEM_TABLE, StdErr) == 80,
    "console members");
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88 &&
                  offsetof(EFI_SYSTEM_TABLE, BootServices) == 96 &&
                  offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104 &&
                  offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112,
              "service tables and configuration table");
