// The time-stamp counter measured on an application processor during the
// collection, with the boot processor's stall as the clock: an application
// processor may not call the firmware (the boot processor is in it, waiting
// with Stall), so it reads its counter across a stall that the boot
// processor makes on its behalf.
#pragma once

#include "platform/base/types.h"

// The request word: 0 idle, 1 asked for by the processor holding the
// collection lock, 2 the boot processor's stall has begun. Back to 0 when
// the stall has ended. Only the lock holder asks, so one word serves.
extern volatile uint8_t mTscTimingRequest;

// On the application processor, inside the collection lock: the counter's
// period in femtoseconds over the boot processor's stall, in the same
// arithmetic as MeasureTimerPeriod. Waits for the boot processor.
uint64_t MeasureTimerPeriodThroughBsp();

// On the boot processor: if a measurement is asked for, marks its start,
// stalls for the measurement and marks its end. True when it served one.
bool ServeTscTimingRequest();

// 1,000,000,000 / the low 32 bits of a femtosecond period: the counter's
// frequency in MHz (0 for a period whose low half is 0).
uint32_t TscMhzFromPeriod(uint64_t periodFs);
