// CMOS index/data decoding for both banks.
#include "sim/devices/cmos.h"

#include "platform/chipset.h"

namespace sim::devices {

namespace port = chipset::port;

// Both index/data pairs address one array, so a byte written through one pair can be read through
// the other where their ranges meet. Each pair keeps its own index, which data accesses use
// without advancing it.
Cmos::Cmos(const std::map<uint8_t, uint8_t>& initial) {
  for (const auto& [index, value] : initial) bytes_[index] = value;
}

void Cmos::Install(IoBus& bus) {
  // Claimed as one range, which is why the default cases below can stand for the extended data
  // port.
  bus.AddPorts(port::kCmosIndex, port::kCmosExtendedData, *this);
}

// The index/data pairs are 8-bit registers: wider accesses use their low byte.
uint32_t Cmos::In(Processor&, uint16_t port, Width) {
  switch (port) {
    case port::kCmosIndex:
      return static_cast<uint8_t>(standardIndex_ | (nmiMasked_ ? chipset::cmos::kNmiDisable : 0));
    case port::kCmosData:
      return bytes_[standardIndex_];
    case port::kCmosExtendedIndex:
      return extendedIndex_;
    default:  // port::kCmosExtendedData
      return bytes_[extendedIndex_];
  }
}

void Cmos::Out(Processor&, uint16_t port, Width, uint32_t value) {
  const uint8_t byte = static_cast<uint8_t>(value);
  switch (port) {
    case port::kCmosIndex:
      // One write sets both the index and the NMI mask: 0x8F selects byte 0x0F and masks NMI, and
      // the index port then reads back 0x8F.
      standardIndex_ = byte & chipset::cmos::kIndexMask;
      nmiMasked_ = (byte & chipset::cmos::kNmiDisable) != 0;
      break;
    case port::kCmosData:
      bytes_[standardIndex_] = byte;
      break;
    case port::kCmosExtendedIndex:
      extendedIndex_ = byte;
      break;
    default:  // port::kCmosExtendedData
      bytes_[extendedIndex_] = byte;
      break;
  }
}

}  // namespace sim::devices
