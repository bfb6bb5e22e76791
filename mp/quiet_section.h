// The engine's interrupt state, made explicit: the stretches that must not
// see an interrupt or a firmware notification on the boot processor (a wake
// that borrows low memory, the stores of a dispatch, the role exchange).
#pragma once

#include "platform/efi/types.h"

// How a quiet stretch was entered. The firmware's RestoreTPL below
// TPL_HIGH_LEVEL turns interrupts on, whatever they were before the raise;
// so the task priority is raised only when interrupts are on at entry, and
// restored only then. A caller that has turned interrupts off itself (the
// boot-processor switch does, and leaves them off) keeps them off: inside,
// nothing turns them on, and with interrupts off no timer notification can
// run either. Nested stretches find interrupts off and change nothing.
struct QUIET_SECTION {
  bool Raised;
  EFI_TPL OldTpl;
};

QUIET_SECTION EnterQuietSection();
// Leaves on whatever processor holds the caller's context by then (after a
// role exchange, the new boot processor).
void LeaveQuietSection(QUIET_SECTION section);
