// Byte loops behind the memory helpers. Volatile accesses keep the compiler
// from turning them back into calls to memcpy/memset in the image.
#include "platform/base/memory.h"

namespace base {

void CopyBytes(void* destination, const void* source, size_t length) {
  if (length == 0 || destination == source) return;
  auto* to = static_cast<volatile uint8_t*>(destination);
  const auto* from = static_cast<const volatile uint8_t*>(source);
  for (size_t i = 0; i < length; ++i) {
    to[i] = from[i];
  }
}

void FillBytes(void* destination, uint8_t value, size_t length) {
  auto* to = static_cast<volatile uint8_t*>(destination);
  for (size_t i = 0; i < length; ++i) {
    to[i] = value;
  }
}

int32_t CompareBytes(const void* a, const void* b, size_t length) {
  const auto* left = static_cast<const uint8_t*>(a);
  const auto* right = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < length; ++i) {
    if (left[i] != right[i]) {
      return static_cast<int32_t>(static_cast<int8_t>(left[i])) -
             static_cast<int32_t>(static_cast<int8_t>(right[i]));
    }
  }
  return 0;
}

}  // namespace base
