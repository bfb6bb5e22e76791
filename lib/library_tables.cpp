// The library code's copy of the firmware tables.
#include "lib/library_tables.h"

constinit LIBRARY_TABLES mLibraryTables = {nullptr, nullptr, nullptr, nullptr};

void RecordLibraryTables(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  mLibraryTables.ImageHandle = imageHandle;
  mLibraryTables.SystemTable = systemTable;
  mLibraryTables.BootServices = systemTable->BootServices;
  mLibraryTables.RuntimeServices = systemTable->RuntimeServices;
}
