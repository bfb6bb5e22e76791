// MSR synchronisation at the hand-over: the boot processor's MTRRs and
// configuration MSRs captured into an MSR_SNAPSHOT and written on every
// application processor, so that all processors leave with the same state.
#pragma once

#include "mtrr/msr_snapshot.h"
#include "platform/efi/status.h"
#include "platform/efi/types.h"

// Captures on the calling (boot) processor and restores on every
// application processor through the MP services. The status of a failed
// protocol lookup, capture or StartupAllAPs is returned unchanged.
EFI_STATUS SyncMsrsToAllProcessors();

// On the boot processor (APIC base BSP flag set): captures the list into
// Value and sets Valid. On any other processor: EFI_ACCESS_DENIED for a
// snapshot not yet valid (nothing written), else RestoreMsrs of the list.
EFI_STATUS CaptureOrRestoreMsrs(MSR_SNAPSHOT* snapshot);
// CaptureOrRestoreMsrs as an MP services procedure (its status is dropped).
EFIAPI void CaptureOrRestoreMsrsProcedure(VOID* Snapshot);

// Writes msrList[i] <- values[i] in order, with interrupts, caches and
// MTRRs off and the fixed-range routing bits exposed.
void RestoreMsrs(const uint32_t* msrList, const uint64_t* values, uint16_t count);
