// PCI configuration through the address port 0xCF8 and the data ports
// 0xCFC-0xCFF. On the family-15h gate the address's extended register bits
// 27:24 count only while the calling processor's NB_CFG bit 46 is set.
#pragma once

#include <cstdint>

#include "sim/devices/bus.h"
#include "sim/devices/device.h"
#include "sim/devices/pci_config_space.h"

namespace sim::devices {

// Whether the address register's bits 27:24 (register bits 11:8) count.
enum class ExtendedRegisterBits {
  kIgnored,       // only registers 0x00-0xFF are reachable through the ports
  kGatedByNbCfg,  // family 15h: only while the caller's NB_CFG bit 46 is set
};

class PciConfigPorts final : public PortDevice {
 public:
  PciConfigPorts(PciConfigSpace& space, ExtendedRegisterBits extended) : space_(space), extended_(extended) {}

  // Claims port 0xCF8 (the address register alone) and 0xCFC-0xCFF.
  void Install(IoBus& bus);

  uint32_t In(Processor& caller, uint16_t port, Width width) override;
  void Out(Processor& caller, uint16_t port, Width width, uint32_t value) override;

  uint32_t address() const { return address_; }

 private:
  // The window key the data ports reach now, or nothing with the enable bit clear.
  bool Target(Processor& caller, uint32_t* key) const;

  PciConfigSpace& space_;
  ExtendedRegisterBits extended_;
  uint32_t address_ = 0;
};

}  // namespace sim::devices
