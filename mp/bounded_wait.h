// Waits of the boot processor with a bound: the condition is polled between
// Stall calls, so the bound is the firmware's microseconds of Stall,
// whatever the processor's speed.
#pragma once

#include "platform/base/types.h"

// How long the engine waits for a procedure it handed out (or one still
// running from an earlier non-blocking request) to finish: 10 s. Longer
// than any procedure the driver itself hands out runs; a caller's own
// procedure that runs longer is still running when the wait gives up, and
// BusyCount keeps counting it.
inline constexpr uint32_t kProcedureWaitLimitUs = 10'000'000;

// Polls `done(context)` until it is true or `limitUs` microseconds of Stall
// have passed; true when the condition held. The first polls come 1 us
// apart, later ones at most kPollIntervalMaxUs apart, so a short wait ends
// within a microsecond of its condition and a long one costs few calls.
inline constexpr uint32_t kPollIntervalMaxUs = 64;
using WAIT_CONDITION = bool (*)(const void* context);
bool PollWithin(WAIT_CONDITION done, const void* context, uint32_t limitUs);

// The shared words the engine waits on, read with the seam's acquire loads.
bool WaitUntilZero8Within(const volatile uint8_t* location, uint32_t limitUs);
bool WaitUntilZero64Within(const volatile uint64_t* location, uint32_t limitUs);
