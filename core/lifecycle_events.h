// The lifecycle events the initialisation sequence creates, all at
// TPL_CALLBACK: exit boot services, ready to boot and legacy boot, and the
// two hand-over handlers of the driver core.
#pragma once

#include "platform/efi/event.h"
#include "platform/efi/types.h"

// Creates the three events; their handles are not kept (each handler
// deals with its own event). Failures are ignored: a missing event only
// loses that hand-over step.
void CreateLifecycleEvents();

// The exit-boot-services notification: the MSRs synchronised, every gate at
// the return routine, the application processors parked. Allocation-free
// and run at most once.
EFIAPI VOID ExitBootServicesHandler(EFI_EVENT Event, VOID* Context);
// The legacy-boot notification: the MSRs synchronised; closes its event.
EFIAPI VOID LegacyBootHandler(EFI_EVENT Event, VOID* Context);

// Points all 256 gates of the driver's IDT at mIretStub, changing only
// their offset fields; nothing without an IDT.
void PointGatesAtIretStub();
