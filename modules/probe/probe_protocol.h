// The probe module's own protocol and names: what it installs, the
// protocol whose installation it watches, and the variable it writes.
// Scenarios reach the protocol through `call` steps.
#pragma once

#include "platform/efi/guid.h"
#include "platform/efi/memory.h"
#include "platform/efi/status.h"
#include "platform/efi/types.h"

inline constexpr EFI_GUID PROBE_PROTOCOL_GUID = {
    0x6C1D7A52, 0x3B9E, 0x4F21, {0x9A, 0x47, 0x12, 0xE5, 0x80, 0x3D, 0xC6, 0x0B}};
// Installed by a script step; the probe registered for it at its entry.
inline constexpr EFI_GUID PROBE_WATCHED_PROTOCOL_GUID = {
    0x0E4B9F3A, 0x7C21, 0x4D58, {0xB1, 0x6A, 0x2F, 0x90, 0x44, 0x8D, 0x13, 0x7E}};
// The vendor of the variables the probe writes ("ProbeResult").
inline constexpr EFI_GUID PROBE_VARIABLE_GUID = {
    0xA3F5C1D8, 0x5E6B, 0x4A0F, {0x8C, 0x2D, 0x71, 0xB4, 0x09, 0xE6, 0x5A, 0x33}};

// Sum = A + B; EFI_INVALID_PARAMETER when Sum is null.
using PROBE_ADD = EFI_STATUS(EFIAPI*)(UINT32 A, UINT32 B, UINT32* Sum);
// What the probe's notification functions have counted so far.
using PROBE_GET_COUNTS = EFI_STATUS(EFIAPI*)(UINT32* TimerTicks, UINT32* WatchedInstalls,
                                             UINT32* GroupSignals);

// The firmware's allocation services, called from the probe as a driver
// calls them, so that scenarios can allocate and free from their scripts.
using PROBE_ALLOCATE_POOL = EFI_STATUS(EFIAPI*)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
using PROBE_FREE_POOL = EFI_STATUS(EFIAPI*)(VOID* Buffer);
using PROBE_ALLOCATE_PAGES = EFI_STATUS(EFIAPI*)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                                 UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);

struct PROBE_PROTOCOL {
  PROBE_ADD Add;
  PROBE_GET_COUNTS GetCounts;
  PROBE_ALLOCATE_POOL AllocatePool;
  PROBE_FREE_POOL FreePool;
  PROBE_ALLOCATE_PAGES AllocatePages;
};

// The probe module's entry, as the firmware starts an image.
struct EFI_SYSTEM_TABLE;
EFI_STATUS EFIAPI ProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
