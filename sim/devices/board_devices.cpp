// Wiring of the board's devices. Callbacks that would end or redirect the
// run (reset, IPIs that start contexts) never switch contexts themselves:
// they may be reached from inside the emulator.
#include "sim/devices/board_devices.h"

#include "sim/devices/bus.h"
#include "sim/machine/machine.h"

namespace sim {

namespace {
// Family 15h models gate the configuration address's extended register bits
// by NB_CFG; family 17h ignores them at 0xCF8.
constexpr uint8_t kFamilyWithGatedExtendedConfig = 0x15;
}  // namespace

BoardDevices::BoardDevices(Machine& machine, IoBus& bus, const DeviceConfig& config)
    : cmos(config.cmos),
      keyboard([&machine](Processor&) {
        machine.RequestStop(RunEnd::kReset, "keyboard controller pulsed the reset line");
      }),
      pciPorts(pci, machine.config().family == kFamilyWithGatedExtendedConfig
                        ? devices::ExtendedRegisterBits::kGatedByNbCfg
                        : devices::ExtendedRegisterBits::kIgnored),
      pciWindow(pci),
      internal(pci),
      smi(config.smi),
      apic(
          [&machine](Processor& sender, uint32_t low, uint32_t high) { machine.SendIpi(sender, low, high); }),
      bus_(bus) {
  pics.Install(bus);
  cmos.Install(bus);
  post.Install(bus);
  keyboard.Install(bus);
  pciPorts.Install(bus);
  pciWindow.Install(bus);
  smi.Install(bus);
  apic.Install(bus);
}

std::vector<emu::MmioRange> BoardDevices::MmioRanges() const {
  std::vector<emu::MmioRange> ranges;
  for (const auto& window : bus_.mmio_windows()) ranges.push_back({window.base, window.size});
  return ranges;
}

}  // namespace sim
