// Fixed-width types for driver code. The image target has no C++ standard
// headers, so only the compiler's own freestanding headers are used here.
// Driver code never uses `long` (32 bits on the image target, 64 on Linux).
#pragma once

#include <stddef.h>
#include <stdint.h>

static_assert(sizeof(void*) == 8, "bootcpu targets x86-64 only");
static_assert(sizeof(uint64_t) == 8 && sizeof(uint32_t) == 4 && sizeof(uint16_t) == 2, "fixed-width types");
