// Byte-level memory helpers for driver code (no libc in the image).
#pragma once

#include "platform/base/types.h"

namespace base {

// Nothing is touched for an empty copy or a copy onto itself.
void CopyBytes(void* destination, const void* source, size_t length);
void FillBytes(void* destination, uint8_t value, size_t length);
inline void ZeroBytes(void* destination, size_t length) {
  FillBytes(destination, 0, length);
}
// Zero when equal, else the difference of the first unequal bytes as signed 8-bit values.
int32_t CompareBytes(const void* a, const void* b, size_t length);

}  // namespace base
