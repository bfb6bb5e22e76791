// "SetupCpuFeatures": the 7 bytes the driver publishes every boot for the
// platform's option pages.
#pragma once

#include "platform/efi/hob.h"
#include "platform/pci_config.h"

inline constexpr CHAR16 kSetupCpuFeaturesName[] = u"SetupCpuFeatures";

struct SETUP_CPU_FEATURES {
  uint8_t Bytes[7];
};
static_assert(sizeof(SETUP_CPU_FEATURES) == 7, "seven bytes");

// Device 18h function 3, offset E8h, the northbridge capabilities register: bit 0 halves the count
// the platform pages show.
inline constexpr chipset::PciLocation kNorthbridgeMiscFunction = chipset::NorthbridgeFunction(3);
struct NorthbridgeCapabilities
    : chipset::PciConfigRegister<NorthbridgeCapabilities, kNorthbridgeMiscFunction, 0xE8> {
  using PciConfigRegister::PciConfigRegister;
  BASE_BIT(0, multi_node);
};

// Bytes 0-2 zero, byte 3 one, byte 4 the HOB's data byte 2, byte 5 the PCI
// bit, byte 6 byte 4 halved when byte 5 is 1.
SETUP_CPU_FEATURES BuildSetupCpuFeatures(EFI_HOB_GUID_TYPE* cpuInfoHob);
// SetVariable "SetupCpuFeatures", attributes 3, size 7; result not tested.
void PublishSetupCpuFeatures(EFI_HOB_GUID_TYPE* cpuInfoHob);
