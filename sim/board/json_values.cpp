// Parsing and formatting of the values that board, scenario and report
// JSON share.
#include "sim/board/json_values.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim::board {

namespace {

// Converts JSON values to integers, booleans, GUIDs and memory types, and formats numbers and
// GUIDs back to text. ToU64 decides which spellings of a number are accepted, and ToUnsigned puts
// an upper bound on its result. Malformed input throws BoardError, except an unknown memory type
// name, which gives nullopt. Both memory type lookups use the array below with the enum value as
// the index, so its order must follow EFI_MEMORY_TYPE.
constexpr const char* kMemoryTypeNames[] = {
    "EfiReservedMemoryType",
    "EfiLoaderCode",
    "EfiLoaderData",
    "EfiBootServicesCode",
    "EfiBootServicesData",
    "EfiRuntimeServicesCode",
    "EfiRuntimeServicesData",
    "EfiConventionalMemory",
    "EfiUnusableMemory",
    "EfiACPIReclaimMemory",
    "EfiACPIMemoryNVS",
    "EfiMemoryMappedIO",
    "EfiMemoryMappedIOPortSpace",
    "EfiPalCode",
    "EfiPersistentMemory",
};
constexpr size_t kMemoryTypes = sizeof kMemoryTypeNames / sizeof kMemoryTypeNames[0];

// 8-4-4-4-12 hex digits.
constexpr size_t kGuidTextLength = 36;

}  // namespace

uint64_t ToU64(const nlohmann::json& value, const std::string& what) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // A json value built from a signed integer is stored as signed even when it is not negative. A
  // negative one falls through to the throw.
  if (value.is_number_integer()) {
    int64_t v = value.get<int64_t>();
    if (v >= 0) return static_cast<uint64_t>(v);
  }
  if (value.is_string()) {
    const std::string s = value.get<std::string>();
    // A bare "0x" is not taken as hex; it is then read as decimal and refused at the 'x'. Without
    // the prefix a leading zero means nothing: "010" is 10.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const char* digits = s.c_str() + (hex ? 2 : 0);
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a stale value would
    // refuse a good number.
    errno = 0;
    unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
    // strtoull would negate "-1" into a huge unsigned value, hence the test for a minus sign. The
    // *end test refuses trailing text such as "12k".
    if (*digits != '\0' && *digits != '-' && end != nullptr && *end == '\0' && errno == 0) return v;
  }
  throw BoardError(what + ": expected a non-negative integer or a \"0x...\" string, got " + value.dump());
}

uint64_t ToUnsigned(const nlohmann::json& value, uint64_t max, const std::string& what) {
  uint64_t v = ToU64(value, what);
  if (v > max) throw BoardError(what + ": " + value.dump() + " is above " + std::to_string(max));
  return v;
}

bool ToBool(const nlohmann::json& value, const std::string& what) {
  if (!value.is_boolean()) throw BoardError(what + ": expected true or false, got " + value.dump());
  return value.get<bool>();
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

EFI_GUID ParseGuid(const std::string& text) {
  EFI_GUID g{};
  unsigned d4[8];
  unsigned d2 = 0, d3 = 0;
  unsigned d1 = 0;
  int used = 0;
  // %n is not counted among the 11 conversions. It must show that the scan reached the end: a GUID
  // ending in "0G" still converts 11 fields, but stops after 35 characters.
  if (text.size() != kGuidTextLength ||
      std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%n", &d1, &d2, &d3, &d4[0], &d4[1],
                  &d4[2], &d4[3], &d4[4], &d4[5], &d4[6], &d4[7], &used) != 11 ||
      used != static_cast<int>(kGuidTextLength)) {
    throw BoardError("not a GUID: \"" + text + "\" (expected XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
  }
  g.Data1 = d1;
  g.Data2 = static_cast<uint16_t>(d2);
  g.Data3 = static_cast<uint16_t>(d3);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(d4[i]);
  return g;
}

std::string FormatGuid(const EFI_GUID& g) {
  char text[kGuidTextLength + 1];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return text;
}

std::optional<EFI_MEMORY_TYPE> MemoryTypeByName(const std::string& name) {
  for (size_t i = 0; i < kMemoryTypes; ++i) {
    if (name == kMemoryTypeNames[i]) return static_cast<EFI_MEMORY_TYPE>(i);
  }
  return std::nullopt;
}

const char* MemoryTypeName(EFI_MEMORY_TYPE type) {
  return type < kMemoryTypes ? kMemoryTypeNames[type] : "EfiUnknownMemoryType";
}

}  // namespace sim::board
