// The firmware tables a part of the driver works with: the image handle and
// the system, boot-services and runtime-services pointers. The
// initialisation sequence keeps one set (mDriverTables, below) and the
// library code another (lib/library_tables.h); both hold the same values.
#pragma once

#include "platform/efi/system_table.h"

struct FIRMWARE_TABLES {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_BOOT_SERVICES* BootServices;
  EFI_RUNTIME_SERVICES* RuntimeServices;
};

// Stores the image handle, the system table and the two service tables the
// system table points at.
void RecordFirmwareTables(FIRMWARE_TABLES* tables, EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);

// The initialisation sequence's set, recorded at its start unless already
// set; every subsystem's firmware calls go through it.
extern FIRMWARE_TABLES mDriverTables;
