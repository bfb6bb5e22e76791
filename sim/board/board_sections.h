// Readers of the firmware-side sections of board JSON (Setup and other
// variables, GUID HOB data, platform protocols, allocation faults, the SMI
// control block) and the key check every section uses.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/devices/smi_control.h"
#include "sim/firmware/firmware_config.h"

namespace sim::board {

// Limits of the values boards give.
inline constexpr uint64_t kMaxPciDevice = 31;
inline constexpr uint64_t kMaxPciFunction = 7;
inline constexpr uint64_t kMaxPciOffset = 0xFFF;  // extended configuration space
inline constexpr uint64_t kMaxNibble = 0xF;
inline constexpr uint64_t kMaxU16 = 0xFFFF;

// Refuses an object with a key not in `allowed` (a misspelt key would
// otherwise be ignored silently).
void CheckKeys(const nlohmann::json& object, std::initializer_list<const char*> allowed,
               const std::string& where);

// Bytes given as {"size": N, "bytes": {"offset": value} or [v0, v1, ...]}:
// the data is `size` bytes (at least what "bytes" reaches) of zeros with the
// given bytes set. "size" alone keeps `data`'s bytes and resizes it.
void ReadBytes(const nlohmann::json& j, const std::string& where, std::vector<uint8_t>* data);

void ReadGuidHobData(const nlohmann::json& j, const std::string& where, fw::GuidHobConfig* hob);
// "setup": null (absent) or {"size", "bytes"}; a board without the key has
// the default Setup (406 bytes, virtualisation and no-execute enabled).
void ReadSetup(const nlohmann::json& j, fw::FirmwareConfig* firmware);
void ReadVariables(const nlohmann::json& j, fw::FirmwareConfig* firmware);
void ReadProtocols(const nlohmann::json& j, fw::PlatformProtocolsConfig* protocols);
void ReadAllocationFaults(const nlohmann::json& j, fw::AllocationFaults* faults);
void ReadSmi(const nlohmann::json& j, devices::SmiControl::Board* smi);

}  // namespace sim::board
