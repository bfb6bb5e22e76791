// What a board says about its firmware: the variables, HOB list and PCD
// tokens it hands the driver, the platform protocols it has, and the faults
// it injects. Boards (JSON) fill this in; the firmware is built from it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/efi/guid.h"
#include "platform/efi/memory.h"

namespace sim::fw {

struct VariableConfig {
  std::u16string name;
  EFI_GUID vendor;
  uint32_t attributes;
  std::vector<uint8_t> data;
};

struct GuidHobConfig {
  EFI_GUID name;
  std::vector<uint8_t> data;
  // The HOB's length field when it must lie (a HOB of length 0), else the
  // length its data needs.
  std::optional<uint16_t> lengthOverride;
};

struct HobListConfig {
  bool present = true;            // false: no HOB list in the configuration table
  uint32_t bootMode = 0;          // the hand-off information table's boot mode
  std::vector<GuidHobConfig> guidHobs;  // after the hand-off table, in order
  bool endMarker = true;          // false: no end-of-list HOB inside the list's bounds
};

struct PciIoDeviceConfig {
  uint8_t bus, device, function;
  uint8_t interruptLine;  // configuration register 0x3C
};

struct PlatformProtocolsConfig {
  bool statusCode = true;
  bool debugPrint = true;
  bool smmCommunication = true;
  bool s3SaveState = true;
  bool readyToLock = false;  // installed at start; scripts can install it later
  std::vector<PciIoDeviceConfig> pciIo;
};

struct AllocationFaults {
  std::optional<uint64_t> failNth;                 // the n-th allocation (1-based) fails
  std::optional<EFI_MEMORY_TYPE> failEveryOfType;  // every allocation of this type fails
};

struct FirmwareConfig {
  std::vector<VariableConfig> variables;
  HobListConfig hobs;
  std::map<uint32_t, uint64_t> pcd;  // by token number
  PlatformProtocolsConfig protocols;
  AllocationFaults allocationFaults;
};

}  // namespace sim::fw
