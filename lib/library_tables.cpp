// The library code's copy of the firmware tables.
#include "lib/library_tables.h"

constinit FIRMWARE_TABLES mLibraryTables = {
    .ImageHandle = nullptr, .SystemTable = nullptr, .BootServices = nullptr, .RuntimeServices = nullptr};

void RecordLibraryTables(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  RecordFirmwareTables(&mLibraryTables, imageHandle, systemTable);
}
