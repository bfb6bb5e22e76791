// How board, scenario and report JSON spell values: numbers as JSON
// integers or "0x..." strings on input, lower-case "0x..." hex strings on
// output; GUIDs in their registry text form; memory types and statuses by
// their published names.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/efi/guid.h"
#include "platform/efi/memory.h"

namespace sim::board {

// A board or scenario that says something the simulation cannot build.
class BoardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An integer, or a string in decimal or with a 0x prefix; `what` names the
// value in the error.
uint64_t ToU64(const nlohmann::json& value, const std::string& what);
// ToU64, refused when above `max`.
uint64_t ToUnsigned(const nlohmann::json& value, uint64_t max, const std::string& what);
bool ToBool(const nlohmann::json& value, const std::string& what);

std::string Hex(uint64_t value);

EFI_GUID ParseGuid(const std::string& text);
std::string FormatGuid(const EFI_GUID& guid);

std::optional<EFI_MEMORY_TYPE> MemoryTypeByName(const std::string& name);
const char* MemoryTypeName(EFI_MEMORY_TYPE type);

}  // namespace sim::board
