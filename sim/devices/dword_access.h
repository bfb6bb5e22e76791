// Byte-granular accesses to devices made of aligned 32-bit registers: a read
// or write of 1, 2, 4 or 8 bytes at any offset becomes reads and masked
// writes of the dwords it covers, low address first.
#pragma once

#include <cstdint>

#include "sim/devices/device.h"

namespace sim::devices {

inline constexpr uint64_t kDwordBytes = 4;
inline constexpr unsigned kBitsPerByte = 8;
inline constexpr uint32_t kByteMask = 0xFF;

// The value of `width` bytes at `offset`, each dword read with read(dwordOffset).
template <typename ReadDword>
uint64_t ReadBytes(uint64_t offset, Width width, ReadDword&& read) {
  uint64_t value = 0;
  for (unsigned i = 0; i < width;) {
    const uint64_t at = offset + i;
    const uint64_t dword = at & ~(kDwordBytes - 1);
    const uint32_t contents = read(dword);
    for (uint64_t byte = at - dword; byte < kDwordBytes && i < width; ++byte, ++i) {
      value |= static_cast<uint64_t>((contents >> (byte * kBitsPerByte)) & kByteMask) << (i * kBitsPerByte);
    }
  }
  return value;
}

// Writes `width` bytes of `value` at `offset` as write(dwordOffset, bits,
// mask): `mask` has 0xFF in each byte lane written, `bits` the new bytes in
// those lanes (zero elsewhere).
template <typename WriteDword>
void WriteBytes(uint64_t offset, Width width, uint64_t value, WriteDword&& write) {
  for (unsigned i = 0; i < width;) {
    const uint64_t at = offset + i;
    const uint64_t dword = at & ~(kDwordBytes - 1);
    uint32_t bits = 0;
    uint32_t mask = 0;
    for (uint64_t byte = at - dword; byte < kDwordBytes && i < width; ++byte, ++i) {
      const unsigned shift = static_cast<unsigned>(byte * kBitsPerByte);
      bits |= static_cast<uint32_t>((value >> (i * kBitsPerByte)) & kByteMask) << shift;
      mask |= kByteMask << shift;
    }
    write(dword, bits, mask);
  }
}

// A register's new contents after a masked write.
inline uint32_t Merge(uint32_t old, uint32_t bits, uint32_t mask) {
  return (old & ~mask) | (bits & mask);
}

}  // namespace sim::devices
