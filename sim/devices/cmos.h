// The board's CMOS RAM: 256 bytes behind two index/data pairs. Ports
// 0x70/0x71 reach bytes 0x00-0x7F (bit 7 of the index is the NMI mask);
// ports 0x72/0x73 reach all 256, the second bank being bytes 0x80-0xFF.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "sim/devices/bus.h"
#include "sim/devices/device.h"

namespace sim::devices {

class Cmos final : public PortDevice {
 public:
  static constexpr unsigned kBytes = 256;

  Cmos() = default;
  // The board's initial contents; bytes not given read 0.
  explicit Cmos(const std::map<uint8_t, uint8_t>& initial);

  // Claims ports 0x70-0x73 on `bus`.
  void Install(IoBus& bus);

  uint32_t In(Processor& caller, uint16_t port, Width width) override;
  void Out(Processor& caller, uint16_t port, Width width, uint32_t value) override;

  uint8_t byte(uint8_t index) const { return bytes_[index]; }
  void set_byte(uint8_t index, uint8_t value) { bytes_[index] = value; }
  bool nmi_masked() const { return nmiMasked_; }
  uint8_t standard_index() const { return standardIndex_; }  // last 0x70 address, bit 7 removed
  uint8_t extended_index() const { return extendedIndex_; }  // last 0x72 address

 private:
  std::array<uint8_t, kBytes> bytes_{};
  uint8_t standardIndex_ = 0;
  uint8_t extendedIndex_ = 0;
  bool nmiMasked_ = false;
};

}  // namespace sim::devices
