// The board's two cascaded 8259 controllers (master at 0x20/0x21, slave at
// 0xA0/0xA1 on master line 2) and the chipset's edge/level control registers
// (0x4D0/0x4D1), as one port device with a log of every write in order.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/devices/bus.h"
#include "sim/devices/device.h"
#include "sim/devices/pic8259.h"

namespace sim::devices {

class InterruptControllers final : public PortDevice {
 public:
  static constexpr unsigned kIrqs = 16;

  struct PortWrite {
    uint16_t port;
    uint8_t value;
  };

  // Claims the three port pairs on `bus`.
  void Install(IoBus& bus);

  uint32_t In(Processor& caller, uint16_t port, Width width) override;
  void Out(Processor& caller, uint16_t port, Width width, uint32_t value) override;

  // The interrupt lines, IRQ 0-15 (8-15 reach the master through line 2).
  void RaiseIrq(unsigned irq);
  void LowerIrq(unsigned irq);
  // The acknowledge cycle of the pair: the vector the master (or, for its
  // cascade line, the slave) delivers; a spurious acknowledge delivers the
  // controller's line 7.
  uint8_t Acknowledge();

  const Pic8259& master() const { return master_; }
  const Pic8259& slave() const { return slave_; }
  // The edge/level registers as one word: bit n = 1, IRQ n level-triggered.
  uint16_t edge_level() const;
  const std::vector<PortWrite>& writes() const { return writes_; }

 private:
  uint8_t InByte(uint16_t port);
  void OutByte(uint16_t port, uint8_t value);
  // The slave's output drives master line 2.
  void UpdateCascade();

  Pic8259 master_;
  Pic8259 slave_;
  uint8_t elcr_[kIrqs / Pic8259::kLines] = {};  // 0x4D0 (master lines), 0x4D1 (slave lines)
  std::vector<PortWrite> writes_;
};

}  // namespace sim::devices
