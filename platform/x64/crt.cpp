// The C memory routines the compiler may call on its own (structure copies,
// zero-initialisation), which the image has to provide itself: it links no C
// library.
#include "platform/base/types.h"

// no_builtin keeps the compiler from recognising these loops as the very
// routines they implement and compiling them into calls to themselves,
// whatever the command-line flags say.
#define BOOTCPU_CRT_ROUTINE extern "C" __attribute__((no_builtin))

BOOTCPU_CRT_ROUTINE void* memset(void* destination, int value, size_t length) {
  auto* to = static_cast<uint8_t*>(destination);
  const auto byte = static_cast<uint8_t>(value);
  for (size_t i = 0; i < length; ++i) {
    to[i] = byte;
  }
  return destination;
}

BOOTCPU_CRT_ROUTINE void* memcpy(void* destination, const void* source, size_t length) {
  auto* to = static_cast<uint8_t*>(destination);
  const auto* from = static_cast<const uint8_t*>(source);
  for (size_t i = 0; i < length; ++i) {
    to[i] = from[i];
  }
  return destination;
}

// Overlapping ranges: copy upwards when the destination lies below the
// source, downwards otherwise, so that no byte is overwritten before it is
// read.
BOOTCPU_CRT_ROUTINE void* memmove(void* destination, const void* source, size_t length) {
  auto* to = static_cast<uint8_t*>(destination);
  const auto* from = static_cast<const uint8_t*>(source);
  if (reinterpret_cast<uintptr_t>(to) < reinterpret_cast<uintptr_t>(from)) {
    for (size_t i = 0; i < length; ++i) {
      to[i] = from[i];
    }
  } else {
    for (size_t i = length; i > 0; --i) {
      to[i - 1] = from[i - 1];
    }
  }
  return destination;
}

// The difference of the first unequal bytes, compared as unsigned char.
BOOTCPU_CRT_ROUTINE int memcmp(const void* a, const void* b, size_t length) {
  const auto* left = static_cast<const uint8_t*>(a);
  const auto* right = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < length; ++i) {
    if (left[i] != right[i]) {
      return static_cast<int>(left[i]) - static_cast<int>(right[i]);
    }
  }
  return 0;
}
