// Core performance boost switched off and on again on every processor when
// the platform installs its power protocols (family 15h models 60h-6Fh):
// the per-processor procedures and the two notification callbacks.
#pragma once

#include "platform/efi/event.h"
#include "platform/efi/types.h"

// PCD token (8-bit): 1 lets both callbacks act; any other value makes them
// only close their event.
inline constexpr UINTN kPcdTokenCoreBoostControl = 5;
inline constexpr UINT8 kCoreBoostControlEnabled = 1;

// While an application processor is still busy with another request, a
// callback leaves every processor as it is, keeps its event armed and
// signals it again after this delay (100-ns units: 1 ms).
inline constexpr UINT64 kBoostRetryDelay100ns = 10'000;

// MP services procedures: set or clear the hardware configuration's boost
// disable bit on the processor that runs them.
EFIAPI VOID DisableCoreBoost(VOID* Argument);
EFIAPI VOID EnableCoreBoost(VOID* Argument);

// Notification callbacks (Context unused).
EFIAPI VOID CoreBoostDisableCallback(EFI_EVENT Event, VOID* Context);
EFIAPI VOID CoreBoostEnableCallback(EFI_EVENT Event, VOID* Context);
