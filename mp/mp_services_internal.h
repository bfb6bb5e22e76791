// What the MP services' members share beyond the protocol: the busy check
// (AnyApBusy, from mp/parking.h) and the translation of the engine's results
// into published statuses.
#pragma once

#include "mp/dispatch.h"
#include "mp/parking.h"
#include "mp/processor_table.h"
#include "platform/efi/status.h"

// kDispatched: EFI_SUCCESS; a number out of range: EFI_INVALID_PARAMETER;
// called from an AP: kMpCalledFromAp; an AP that did not answer, or a
// procedure that did not end in time before the hand-out: EFI_NOT_READY; a
// handed-out procedure that did not end within the bound: EFI_TIMEOUT.
EFI_STATUS MpStatusOf(DISPATCH_RESULT result);
