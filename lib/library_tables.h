// The firmware tables the library code (diagnostics, the S3 boot-script
// table library, the heap list library) works with, recorded by the first
// library constructor. The initialisation sequence keeps its own set.
#pragma once

#include "platform/firmware_tables.h"

extern FIRMWARE_TABLES mLibraryTables;

// The first library constructor: records the image handle and the three
// table pointers.
void RecordLibraryTables(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
