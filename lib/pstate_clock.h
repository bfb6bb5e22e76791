// The clock arithmetic of a P-state register, one copy per family, shared
// by the fatal stop's clock (which must never stop itself) and the P-state
// figures of the processor records (which report what they cannot use).
#pragma once

#include "platform/base/types.h"

namespace pstate {

// Family 15h models 60h-6Fh: ((FID + 16) x 100) / 2^DID MHz, the divisor
// formed as an 8-bit value (1, 2, 4 ... 128).
inline constexpr uint32_t kFamily15hFidOffset = 16;
inline constexpr uint32_t kFamily15hMhzPerStep = 100;

constexpr uint32_t Family15hMhz(uint32_t fid, uint32_t did) {
  const uint8_t divisor = static_cast<uint8_t>(1u << did);
  return (fid + kFamily15hFidOffset) * kFamily15hMhzPerStep / divisor;
}

// Family 17h: the divisor counts eighths, so FID x 200 / DID MHz for the
// divisors the processor defines (8..60); DID 0 stops the clock; any other
// divisor is undefined and taken as a divisor of 1 (FID x 25 MHz).
inline constexpr uint32_t kFamily17hFidScale = 200;
inline constexpr uint32_t kFamily17hFidStepMhz = 25;
inline constexpr uint32_t kFamily17hDidMin = 8;
inline constexpr uint32_t kFamily17hDidMax = 60;

struct Family17hClock {
  uint32_t mhz;
  bool divisorDefined;  // false: DID outside 0 and 8..60, the clock taken at divisor 1
};

constexpr Family17hClock Family17hMhz(uint32_t fid, uint32_t did) {
  if (did == 0) return {0, true};
  if (did < kFamily17hDidMin || did > kFamily17hDidMax) return {fid * kFamily17hFidStepMhz, false};
  return {fid * kFamily17hFidScale / did, true};
}

}  // namespace pstate
