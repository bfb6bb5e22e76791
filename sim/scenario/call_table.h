// The `call` step's table: each row is one member of a protocol the driver
// installs, by the protocol's short name and the member's published name,
// with an invoker that reads the arguments by their published parameter
// names, calls the member through its published pointer type and writes
// its outputs by name. Adding a member is adding a row.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/efi/guid.h"
#include "platform/efi/types.h"

namespace sim::scenario {

struct CallMember {
  std::string protocol;  // short name: CpuArch, MpServices, Legacy8259, CpuInfo
  std::string member;    // published member name
  EFI_GUID guid;         // the protocol, located through the firmware
  // Calls the member of `interface`. Runs on the BSP's context: it must keep
  // nothing that owns heap memory alive across the member call (parse the
  // arguments into plain values first, write `out` after).
  std::function<EFI_STATUS(void* interface, const nlohmann::json& args, nlohmann::json* out)> invoke;
};

// The rows for the driver's own protocols.
const std::vector<CallMember>& DriverCallTable();

// An argument by its published parameter name: an integer, a "0x..." string
// or a boolean; throws BoardError naming the step when it is missing.
uint64_t Argument(const nlohmann::json& args, const char* name);

}  // namespace sim::scenario
