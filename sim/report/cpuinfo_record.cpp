// Record and HOB-entry decoding.
#include "sim/report/cpuinfo_record.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/efi/protocols/cpu_info.h"
#include "sim/board/json_values.h"
#include "sim/machine/machine.h"

#include "sim/exec/sanitizer.h"
#ifdef BOOTCPU_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace sim::report {

namespace {

using board::Hex;
using nlohmann::json;

// The cache block: four 12-byte entries, then the byte that ends the list.
constexpr size_t kCacheEntries = 4;
// The brand-string block: 48 characters and a NUL.
constexpr size_t kBrandBlockBytes = 49;

// CPU_INFO_HOB entry fields (offsets within the 31-byte entry).
constexpr size_t kHobEntryBytes = 31;
// The fields are packed without padding: the 4-byte signature at 2 ends where the 8-byte features
// begin at 6, and those end at 14. Several are therefore misaligned and have to be copied out
// bytewise.
constexpr size_t kEntryMarker = 0;
constexpr size_t kEntryNotWritten1 = 1;
constexpr size_t kEntrySignature = 2;
constexpr size_t kEntryFeatures = 6;
constexpr size_t kEntrySignatureLow = 14;
constexpr size_t kEntryZero32 = 18;
constexpr size_t kEntryApicId = 22;
constexpr size_t kEntryZero8 = 23;
constexpr size_t kEntryApicVersion = 24;
constexpr size_t kEntryNotWritten25 = 25;
// 25 + 6 = 31, so the tail copy stops exactly at the end of the entry that was checked as
// readable.
constexpr size_t kEntryTailBytes = 6;

constexpr unsigned kHighWordShift = 32;
constexpr uint64_t kLowWord = 0xFFFFFFFF;

// Cache type codes the collection stores, and the level whose size counts
// megabytes.
constexpr uint8_t kCacheTypeInstruction = 3;
constexpr uint8_t kCacheTypeDataOrUnified = 4;
constexpr uint8_t kLevelInMegabytes = 3;

// A code outside the two known ones gives "?"; the raw number stands beside it in the report, so
// nothing is lost.
const char* CacheTypeName(uint8_t type) {
  switch (type) {
    case kCacheTypeInstruction:
      return "instruction";
    case kCacheTypeDataOrUnified:
      return "data or unified";
    default:
      return "?";
  }
}

// Host bytes of a readable simulated range, else null (outside memory, or
// a range the address sanitizer has poisoned: freed or never allocated).
const uint8_t* Readable(Machine& machine, uint64_t address, uint64_t size) {
  const uint8_t* bytes = machine.PhysicalBytes(address, size);
  if (bytes == nullptr) return nullptr;
#ifdef BOOTCPU_ASAN
  // One poisoned byte anywhere in the range rejects all of it, so callers ask for exactly the
  // bytes they will read. In a build without BOOTCPU_ASAN this test is absent and PhysicalBytes
  // alone decides.
  if (__asan_region_is_poisoned(const_cast<uint8_t*>(bytes), size) != nullptr) return nullptr;
#endif
  return bytes;
}

// Copies instead of casting the pointer, because the 8-byte features field sits at offset 6 and a
// direct load would be misaligned. It checks no bounds: the caller must already have passed the
// whole entry through Readable.
template <typename T>
T Field(const uint8_t* bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// The text from `address` up to its NUL, at most a block's length.
json BrandString(Machine& machine, uint64_t address) {
  std::string text;
  // Each byte is checked on its own, so a short string is still read when the memory behind its
  // NUL is not readable. The limit of 49 lets 48 characters pass with the NUL at index 48; a 49th
  // character gives null. A NUL in the first byte gives an empty string, which is distinct from
  // null.
  for (size_t i = 0; i < kBrandBlockBytes; ++i) {
    const uint8_t* c = Readable(machine, address + i, 1);
    if (c == nullptr) return nullptr;
    if (*c == 0) return text;
    text.push_back(static_cast<char>(*c));
  }
  return nullptr;  // no NUL where one must be
}

// Walks the entries until a marker byte other than CPU_CACHE_INFO_VALID. Whatever stops the walk,
// the entries decoded so far are kept and "end" says why it stopped: the terminating byte in hex,
// unreadable memory, or a list that runs on too long.
json CacheList(Machine& machine, uint64_t address) {
  json list = json::array();
  // The bound is inclusive because a full list still needs its end byte: after four 12-byte
  // entries, the fifth pass reads only the byte at offset 48. If that is another valid marker, the
  // loop breaks to the "more than four entries" result without decoding it.
  for (size_t i = 0; i <= kCacheEntries; ++i) {
    const uint64_t at = address + i * sizeof(CPU_CACHE_INFO);
    // Only the marker is checked first, since the list may end with a single byte and nothing
    // readable after it. Asking for 12 bytes here would report a properly ended list as not
    // readable.
    const uint8_t* marker = Readable(machine, at, 1);
    if (marker == nullptr) return {{"entries", list}, {"end", "not readable"}};
    if (*marker != CPU_CACHE_INFO_VALID) return {{"entries", list}, {"end", Hex(*marker)}};
    if (i == kCacheEntries) break;
    const uint8_t* e = Readable(machine, at, sizeof(CPU_CACHE_INFO));
    if (e == nullptr) return {{"entries", list}, {"end", "not readable"}};
    CPU_CACHE_INFO c;
    std::memcpy(&c, e, sizeof c);
    list.push_back({{"level", c.Level},
                    {"type", c.Type},
                    {"type_name", CacheTypeName(c.Type)},
                    {"size", c.Size},
                    {"size_unit", c.Level == kLevelInMegabytes ? "MB" : "KB"},
                    {"associativity", c.Associativity},
                    {"reserved", Hex(c.Reserved0)},
                    {"reserved_tail", Hex(uint32_t{c.Reserved1[0]} | uint32_t{c.Reserved1[1]} << 8 |
                                          uint32_t{c.Reserved1[2]} << 16)}});
  }
  return {{"entries", list}, {"end", "more than four entries"}};
}

}  // namespace

// The record is copied to a local first, and its two pointers are then followed separately. A bad
// one spoils only its own field: the brand string becomes null, or the cache list ends with "not
// readable", while the rest of the record is still reported.
json DecodeCpuInfoRecord(Machine& machine, uint64_t address) {
  const uint8_t* bytes = Readable(machine, address, sizeof(CPU_INFO_RECORD));
  if (bytes == nullptr) return nullptr;
  CPU_INFO_RECORD r;
  std::memcpy(&r, bytes, sizeof r);
  // The pointers are turned into plain addresses and go back through Readable, never dereferenced
  // here, so a garbage value left in the record cannot fault the report.
  const uint64_t brand = reinterpret_cast<uint64_t>(r.BrandString);
  const uint64_t caches = reinterpret_cast<uint64_t>(r.CacheInfo);
  return {{"address", Hex(address)},
          {"signature", Hex(r.CpuidSignature)},
          {"features", Hex(r.CpuidFeatures)},
          {"features_ecx", Hex(r.CpuidFeatures >> kHighWordShift)},
          {"features_edx", Hex(r.CpuidFeatures & kLowWord)},
          {"brand_string_address", Hex(brand)},
          {"brand_string", BrandString(machine, brand)},
          {"logical_processor_count", r.LogicalProcessorCount},
          {"pstate_frequency_mhz", r.PstateFrequencyMhz},
          {"tsc_frequency_mhz", r.TscFrequencyMhz},
          {"pstate_voltage_mv", r.PstateVoltageMv},
          {"microcode_patch_level", Hex(r.MicrocodePatchLevel)},
          {"cache_info_address", Hex(caches)},
          {"caches", CacheList(machine, caches)},
          {"reserved",
           {{"reserved0", Hex(r.Reserved0)},
            {"reserved1", Hex(r.Reserved1)},
            {"reserved2", Hex(r.Reserved2)},
            {"reserved3", Hex(r.Reserved3)},
            {"reserved4", Hex(r.Reserved4)},
            {"reserved5", Hex(r.Reserved5)}}}};
}

// All 31 bytes must be readable or the result is null, which HobSection takes as the end of its
// walk. After this one check the fields are read without further tests.
json DecodeCpuInfoHobEntry(Machine& machine, uint64_t address) {
  const uint8_t* e = Readable(machine, address, kHobEntryBytes);
  if (e == nullptr) return nullptr;
  // Starts at zero because only six of its eight bytes are filled. On a little-endian host the
  // byte at offset 25 becomes the lowest, so tail bytes 01 02 00 00 00 00 give 0x201.
  uint64_t tail = 0;
  std::memcpy(&tail, e + kEntryNotWritten25, kEntryTailBytes);
  // The upper half is reported as ECX and the lower as EDX: 0x0000000100000002 splits into 1 and
  // 2.
  const uint64_t features = Field<uint64_t>(e, kEntryFeatures);
  return {{"address", Hex(address)},
          {"marker", e[kEntryMarker]},
          {"byte1", Hex(e[kEntryNotWritten1])},
          {"signature", Hex(Field<uint32_t>(e, kEntrySignature))},
          {"features", Hex(features)},
          {"features_ecx", Hex(features >> kHighWordShift)},
          {"features_edx", Hex(features & kLowWord)},
          {"signature_low", Hex(Field<uint32_t>(e, kEntrySignatureLow))},
          {"zero32", Hex(Field<uint32_t>(e, kEntryZero32))},
          {"apic_id", e[kEntryApicId]},
          {"zero8", Hex(e[kEntryZero8])},
          {"apic_version", Hex(e[kEntryApicVersion])},
          {"tail", Hex(tail)}};
}

}  // namespace sim::report
