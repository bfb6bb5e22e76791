// The devices of a simulated board, wired to its buses and to the machine
// (IPIs from the local APICs, the keyboard controller's reset line). Tests
// and boards set and inspect device state through these members.
#pragma once

#include <map>
#include <vector>

#include "sim/devices/cmos.h"
#include "sim/devices/internal_registers.h"
#include "sim/devices/interrupt_controllers.h"
#include "sim/devices/keyboard_controller.h"
#include "sim/devices/local_apic.h"
#include "sim/devices/pci_config_ports.h"
#include "sim/devices/pci_config_space.h"
#include "sim/devices/pci_config_window.h"
#include "sim/devices/post_ports.h"
#include "sim/devices/smi_control.h"
#include "sim/emu/engine.h"
#include "sim/machine/machine_config.h"

namespace sim {

class IoBus;
class Machine;

struct BoardDevices {
  BoardDevices(Machine& machine, IoBus& bus, const DeviceConfig& config);
  BoardDevices(const BoardDevices&) = delete;
  BoardDevices& operator=(const BoardDevices&) = delete;

  // The memory-mapped ranges emulated code reaches through the devices.
  std::vector<emu::MmioRange> MmioRanges() const;

  devices::InterruptControllers pics;
  devices::Cmos cmos;
  devices::PostPorts post;
  devices::KeyboardController keyboard;
  devices::PciConfigSpace pci;
  devices::PciConfigPorts pciPorts;
  devices::PciConfigWindow pciWindow;
  devices::InternalRegisters internal;
  devices::SmiControl smi;
  devices::LocalApicPage apic;

 private:
  IoBus& bus_;
};

}  // namespace sim
