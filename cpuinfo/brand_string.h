// The brand string of a processor record: 48 characters from three CPUID
// leaves and a NUL, in a 49-byte block; the record points past the leading
// blanks.
#pragma once

#include "platform/base/types.h"

namespace brand {
inline constexpr uint32_t kCharacters = 48;
inline constexpr uint32_t kBlockBytes = kCharacters + 1;
}  // namespace brand

// Fills `block` from this processor's CPUID and returns the address of its
// first character that is not a blank (the NUL at offset 48 when all are).
char* FillBrandString(char* block);
