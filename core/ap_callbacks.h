// The application processors switched off and on again through the MP
// services protocol when the platform installs its power protocols.
#pragma once

#include "platform/efi/event.h"
#include "platform/efi/types.h"

// Every application processor marked disabled; the event is closed.
EFIAPI VOID ApDisableCallback(EFI_EVENT Event, VOID* Context);
// Every application processor marked enabled, unless all processors are
// enabled already: then the event stays armed for a later installation.
EFIAPI VOID ApEnableCallback(EFI_EVENT Event, VOID* Context);
