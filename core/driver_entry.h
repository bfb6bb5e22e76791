// The image entry, the library constructor chain and its destructors, and
// the one initialisation sequence.
#pragma once

#include "platform/efi/protocols/s3_save_state.h"
#include "platform/efi/system_table.h"

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// EFI_SUCCESS, EFI_INVALID_PARAMETER (no HOB list) or EFI_NOT_FOUND (no
// CPU_INFO_HOB); no other status is ever returned.
EFI_STATUS InitializeCpuDriver(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

void RunLibraryConstructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
void RunLibraryDestructors();

// Located by the constructor chain; null when the platform has none.
extern EFI_S3_SAVE_STATE_PROTOCOL* mS3SaveState;
