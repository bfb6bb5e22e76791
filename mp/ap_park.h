// The application processor's way into the halt loop, shared by the idle
// loop and the start-up fault handler.
#pragma once

#include "mp/processor_table.h"

// Into the halt loop: the ACPI NVS copy, or the image's own when there is
// none. Only INIT takes the processor out; the restart enters through
// ApRestartEntry.
[[noreturn]] void EnterHaltLoop(const PROCESSOR_TABLE* table);

// A processor whose slot already reads State 1 counts itself in
// HaltedCount and enters the halt loop.
[[noreturn]] void CountAndPark(PROCESSOR_TABLE* table);

// The end of an ordinary procedure: the processor parks. The order of the
// stores is what the BSP relies on when it sees Procedure 0:
// - State 1 and HaltedCount come first, so that a BSP that finds the slot
//   idle also finds it parked and restarts it before giving it work (it
//   never hands a routine to a processor on its way to the halt loop), and
//   HaltedCount already counts it when the restart lowers it again;
// - BusyCount is lowered before Procedure is cleared: a request that passes
//   the busy check (every Procedure 0) and then stores BusyCount afresh
//   would otherwise lose this processor's pending decrement to its store.
// The locked increment and decrement are full barriers, and the release
// store of Procedure comes after all of them.
[[noreturn]] void ParkAfterProcedure(PROCESSOR_TABLE* table, AP_SLOT* slot);
