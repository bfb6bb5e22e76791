// The general-protection handler of the start-up window: installed on
// vector 13 while the application processors are started and first
// dispatched, it ends a faulting procedure as if it had finished.
#pragma once

#include "platform/efi/system_context.h"

// On an application processor with a slot: the vector on port 0x80, a
// spin lock the procedure noted for its slot (mp/slot_lock.h) released, and
// the procedure ended as an ordinary one ends: State 1, HaltedCount up,
// BusyCount down (only if a procedure was running), Procedure 0, and the
// processor parked in the halt loop, where a later restart finds it. The
// faulting code is never resumed. On the boot processor, or with no table,
// the vector is shown and the processor halts, as with the default handler.
[[noreturn]] EFIAPI void StartupFaultHandler(EFI_EXCEPTION_TYPE InterruptType,
                                             EFI_SYSTEM_CONTEXT SystemContext);
