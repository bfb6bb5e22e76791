// Lays out a HOB list as an earlier boot phase leaves it: the hand-off
// information table first, the GUID-extension HOBs in order, the end-of-list
// HOB, or one of the malformed forms a board asks for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/efi/hob.h"
#include "sim/firmware/firmware_config.h"

namespace sim::fw {

class HobBuilder {
 public:
  explicit HobBuilder(const HobListConfig& config) : config_(config) {}

  // Bytes the list takes (the end-of-list HOB included when there is one).
  size_t size() const;

  // Writes the list at `buffer` (host address == physical address) and
  // returns its first HOB, or null when `capacity` bytes cannot hold it.
  // The hand-off table describes [buffer, buffer + capacity) as the phase's
  // memory, with the free part starting after the list, and gives the
  // address of the end-of-list HOB (or of where it would stand) as the end.
  EFI_HOB_HANDOFF_INFO_TABLE* Build(void* buffer, size_t capacity) const;

  // The length a GUID-extension HOB with `dataSize` bytes of data takes:
  // header and name, the data padded to 8 bytes.
  static size_t GuidHobLength(size_t dataSize);

 private:
  const HobListConfig& config_;
};

}  // namespace sim::fw
