// What the engine knows about parking processors: whether every processor
// asked to park has counted itself in HaltedCount, and whether any
// application processor still holds a procedure.
#pragma once

#include "mp/processor_table.h"

// True when an application processor's slot holds a procedure.
bool AnyApBusy(const PROCESSOR_TABLE* table);
// The number of application-processor slots that read State 1.
uint8_t SlotsAskedToPark(const PROCESSOR_TABLE* table);
// Waits, up to kProcedureWaitLimitUs, until HaltedCount equals the number of
// slots asked to park: each of them has then reached its halt loop, or is
// stopped and counted. False at the bound: some processor still runs a
// procedure, or has not yet seen its request.
bool WaitUntilParkingSettles(const PROCESSOR_TABLE* table);
// Waits, up to kProcedureWaitLimitUs, until no application processor's slot
// holds a procedure. False at the bound.
bool WaitUntilNoApBusy(const PROCESSOR_TABLE* table);
