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
  bool present = true;                  // false: no HOB list in the configuration table
  uint32_t bootMode = 0;                // the hand-off information table's boot mode
  std::vector<GuidHobConfig> guidHobs;  // after the hand-off table, in order
  bool endMarker = true;                // false: no end-of-list HOB inside the list's bounds
};

struct PciIoDeviceConfig {
  uint8_t bus, device, function;
  uint8_t interruptLine;  // configuration register 0x3C
};

struct PlatformProtocolsConfig {
  bool pcd = true;  // false: no PCD database, LocateProtocol finds none
  bool statusCode = true;
  bool debugPrint = true;
  bool smmCommunication = true;
  bool s3SaveState = true;
  bool readyToLock = false;  // installed at start; scripts can install it later
  std::vector<PciIoDeviceConfig> pciIo;
  // Protocols without an interface that the platform installs before the
  // driver starts, in order (each on a new handle): a notification the
  // driver registers later does not see them.
  std::vector<EFI_GUID> installedAtStart;
};

struct AllocationFaults {
  std::optional<uint64_t> failNth;                 // the n-th allocation (1-based) fails
  std::optional<EFI_MEMORY_TYPE> failEveryOfType;  // every allocation of this type fails
};

// A heap block as an earlier phase leaves it (header, then data); see
// HeapBlockBytes in sim/firmware/other_modules.h.
struct HeapBlockConfig {
  uint32_t signature = 0x50414548;  // "HEAP"
  uint8_t poolKind = 4;             // 8: runtime pool; any other: boot-services pool
  uint8_t active = 1;
  std::optional<uint32_t> dataSize;  // the DataSize field when it must lie, else data.size()
  std::vector<uint8_t> data;
};

// What other modules of the platform, which share the constructor chain's
// libraries, have left before the driver starts.
struct OtherModulesConfig {
  // The 40-byte SMM communication buffer, reserved; its address is PCD
  // token 667.
  bool smmCommBuffer = false;
  // The S3 library's private data, created and published (PCD token 666)
  // by another module: a real 16-byte block holding these fields.
  struct PrivateData {
    uint8_t readyToLock = 0;
    uint8_t tableHandedOff = 0;
    uint64_t table = 0;
  };
  std::optional<PrivateData> publishedPrivateData;
  // HEAP_LIST_PROTOCOL installed by another module, listing these blocks.
  std::optional<std::vector<HeapBlockConfig>> installedHeapList;
};

struct FirmwareConfig {
  std::vector<VariableConfig> variables;
  HobListConfig hobs;
  std::map<uint32_t, uint64_t> pcd;  // by token number
  PlatformProtocolsConfig protocols;
  AllocationFaults allocationFaults;
  OtherModulesConfig otherModules;
  // Every fresh pool block and page range filled with this byte, so that a
  // field nobody wrote (or a buffer nobody cleared) shows; none: as the
  // arena holds it.
  std::optional<uint8_t> freshMemoryPattern;
};

}  // namespace sim::fw
