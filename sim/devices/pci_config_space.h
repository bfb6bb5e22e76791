// The board's PCI configuration space: one store of 32-bit registers by
// (bus, device, function, offset up to 4 KB), shared by the 0xCF8/0xCFC
// ports and the memory-mapped window. Unset registers read all ones; writes
// are logged; a device model can attach itself to a register.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/chipset.h"

namespace sim {
class Processor;
}

namespace sim::devices {

class PciConfigSpace {
 public:
  static constexpr uint32_t kFunctionBytes = 0x1000;
  static constexpr uint32_t kUnsetValue = 0xFFFFFFFF;

  // A register's key: its offset inside the memory-mapped window (bus in
  // bits 27:20, device 19:15, function 14:12, dword-aligned offset 11:2).
  static uint32_t Key(chipset::PciLocation location, uint32_t offset);
  static chipset::PciLocation LocationOf(uint32_t key);
  static uint32_t OffsetOf(uint32_t key) { return key & (kFunctionBytes - 1); }

  struct ConfigWrite {
    uint32_t key;
    uint32_t bits;      // the bytes written, in their lanes
    uint32_t byteMask;  // 0xFF in each lane written
    int processor;
    uint64_t timePs;
  };

  // Board set-up and inspection; offsets are rounded down to the dword.
  void Set(chipset::PciLocation location, uint32_t offset, uint32_t value);
  std::optional<uint32_t> Peek(chipset::PciLocation location, uint32_t offset) const;

  // Accesses by key, from the front ends: a masked write changes only the
  // lanes in `byteMask` (an unset register starts from all ones).
  uint32_t Read(uint32_t key) const;
  void Write(Processor& caller, uint32_t key, uint32_t bits, uint32_t byteMask);

  // Gives the register at (location, offset) to a device model.
  using ReadHandler = std::function<uint32_t()>;
  using WriteHandler = std::function<void(uint32_t bits, uint32_t byteMask)>;
  void Attach(chipset::PciLocation location, uint32_t offset, ReadHandler read, WriteHandler write);

  const std::vector<ConfigWrite>& writes() const { return writes_; }
  const std::map<uint32_t, uint32_t>& values() const { return values_; }

 private:
  struct Attached {
    ReadHandler read;
    WriteHandler write;
  };
  std::map<uint32_t, uint32_t> values_;
  std::map<uint32_t, Attached> attached_;
  std::vector<ConfigWrite> writes_;
};

}  // namespace sim::devices
