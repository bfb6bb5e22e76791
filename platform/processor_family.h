// The processor-family test every subsystem uses to tell the two supported
// families apart: family 15h models 60h-6Fh, or family 17h.
#pragma once

#include "platform/base/types.h"

namespace family {

// CPUID 80000001h EAX with extended family 06h, extended model 6h and base
// family 0Fh: family 15h, models 60h-6Fh.
inline constexpr uint32_t kFamily15hModel6xSignatureMask = 0x0FFF0F00;
inline constexpr uint32_t kFamily15hModel6xSignature = 0x00660F00;
inline constexpr uint32_t kCpuidExtendedSignature = 0x80000001;

constexpr bool IsFamily15hModel6xSignature(uint32_t eax) {
  return (eax & kFamily15hModel6xSignatureMask) == kFamily15hModel6xSignature;
}

}  // namespace family

// Computed afresh at every call from CPUID 80000001h; keeps no state.
bool IsFamily15hModel6x();
