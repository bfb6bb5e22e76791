// The driver's EFI_CPU_ARCH_PROTOCOL: the one static instance installed on
// the driver's handle, the timer period it measures once, and the
// time-stamp counter calibration other parts of the driver use as well.
#pragma once

#include "platform/efi/protocols/cpu_arch.h"

// Members in the published order; NumberOfTimers 1, DmaBufferAlignment 32.
extern EFI_CPU_ARCH_PROTOCOL mCpuArch;

// The time-stamp counter period in femtoseconds for GetTimerValue: 0 until
// the first call that asks for the period.
extern uint64_t mTimerPeriod;

// Measures the time-stamp counter over a 3 ms stall at TPL_HIGH_LEVEL and
// returns its period in femtoseconds (3.0 GHz: 333,333). Never 0, and never
// a value whose low 32 bits are 0, so 1,000,000,000 / period cannot divide
// by zero in either width.
uint64_t MeasureTimerPeriod();
// The measurement's stall, and the period that a tick count over it gives
// (the low 32 bits of the count; a count of 0 taken as 1). Shared with the
// processor records' measurement on processors that may not call the
// firmware, for which another processor stalls.
inline constexpr UINTN kTimerMeasurementUs = 3000;
uint64_t TimerPeriodFromTicks(uint64_t ticks);
