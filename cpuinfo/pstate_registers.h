// The registers the P-state figures read besides the P-state MSRs: the
// CPUID leaves that announce hardware P-state control, and the voltage
// interface selector of the platform's device 0, function 3.
#pragma once

#include "platform/base/register.h"
#include "platform/pci_config.h"

namespace cpuid {
// EAX: the highest extended function.
inline constexpr uint32_t kExtendedMaxFunction = 0x80000000;
// Advanced power management information.
inline constexpr uint32_t kPowerManagement = 0x80000007;

struct PowerManagementEdx : base::RegisterValue<PowerManagementEdx, uint32_t> {
  using RegisterValue::RegisterValue;
  BASE_BIT(7, hardware_pstate);
};
}  // namespace cpuid

namespace chipset {

// Bus 0, device 0, function 3 (device 0, not the northbridge's device 18h).
inline constexpr PciLocation kVoltageControlFunction = PciLocation{.bus = 0, .device = 0, .function = 3};

// Offset 0A0h: bit 8 set selects the parallel voltage interface, whose VID
// coding differs from the serial interface's.
struct VoltageInterface : PciConfigRegister<VoltageInterface, kVoltageControlFunction, 0xA0> {
  using PciConfigRegister::PciConfigRegister;
  BASE_BIT(8, parallel_vid);
};

}  // namespace chipset
