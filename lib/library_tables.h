// The firmware tables the library code (diagnostics, the S3 boot-script
// table library, the heap list library) works with, recorded by the first
// library constructor. The initialisation sequence keeps its own copies.
#pragma once

#include "platform/efi/system_table.h"

struct LIBRARY_TABLES {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_BOOT_SERVICES* BootServices;
  EFI_RUNTIME_SERVICES* RuntimeServices;
};

extern LIBRARY_TABLES mLibraryTables;

// Constructor step 1: records the image handle and the three table pointers.
void RecordLibraryTables(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
