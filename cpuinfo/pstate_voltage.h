// The voltage codings of the P-state registers: the family-15h parallel
// and serial VID interfaces (millivolts) and the family-17h VID
// (microvolts), with the family-17h current-to-power arithmetic.
#pragma once

#include "platform/base/types.h"

namespace pstate {

// Family 15h, parallel interface: VIDs 0..62 step 25 mV from 1550 mV, the
// next ones 12.5 mV, VIDs above 93 all 375 mV. In units of 0.1 mV, then mV.
inline constexpr uint32_t kParallelTopVid = 93;
inline constexpr uint32_t kParallelFineVid = 62;
inline constexpr uint32_t kParallelFineOffset = 31;
inline constexpr uint32_t kParallelLastStep = 63;
inline constexpr uint32_t kParallelFineStart = 32;
inline constexpr uint32_t kParallelFineBase = 61;
inline constexpr uint32_t kParallelCoarseBase = 62;
inline constexpr uint32_t kFineStepTenthMv = 125;
inline constexpr uint32_t kCoarseStepTenthMv = 250;
inline constexpr uint32_t kTenthsPerMv = 10;

constexpr uint32_t Family15hParallelMv(uint32_t vid) {
  const uint32_t step = vid > kParallelTopVid    ? kParallelLastStep
                        : vid > kParallelFineVid ? vid - kParallelFineOffset
                                                 : vid >> 1;
  const uint32_t tenths = step >= kParallelFineStart
                              ? (kParallelFineBase - (step - kParallelFineStart)) * kFineStepTenthMv
                              : (kParallelCoarseBase - step) * kCoarseStepTenthMv;
  return tenths / kTenthsPerMv;
}

// Family 15h, serial interface: 1550 mV at VID 0, 12.5 mV a step, 0 above
// VID 124.
inline constexpr uint32_t kSerialTopVid = 124;

constexpr uint32_t Family15hSerialMv(uint32_t vid) {
  const uint32_t tenths = vid <= kSerialTopVid ? (kSerialTopVid - vid) * kFineStepTenthMv : 0;
  return tenths / kTenthsPerMv;
}

// Family 17h: 1,550,000 uV at VID 0, 6250 uV a step, 0 from VID 248.
inline constexpr uint32_t kFamily17hVidLimit = 248;
inline constexpr uint64_t kFamily17hUvPerStep = 6250;

constexpr uint64_t Family17hUv(uint32_t vid) {
  return vid < kFamily17hVidLimit ? (kFamily17hVidLimit - vid) * kFamily17hUvPerStep : 0;
}

// Family 17h power: (voltage / 10) x IddValue, scaled down by the current
// divisor selector (0: /100, 1: /1000, 2: /10000; 3 is undefined).
inline constexpr uint64_t kPowerVoltageScale = 10;
inline constexpr uint32_t kIddDivUndefined = 3;
inline constexpr uint64_t kIddDivisors[kIddDivUndefined] = {100, 1000, 10000};

constexpr uint64_t Family17hPowerBase(uint64_t voltageUv, uint32_t iddValue) {
  return voltageUv / kPowerVoltageScale * iddValue;
}

}  // namespace pstate
