// The report's decoding of processor records and CPU_INFO_HOB entries:
// every field, the brand string from wherever the pointer lies up to its
// NUL, the cache list up to its end byte, fields the collection leaves
// unwritten shown as they are, and pointers that lead nowhere readable.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/efi/protocols/cpu_info.h"
#include "sim/machine/machine.h"
#include "sim/memory/arena.h"
#include "sim/report/cpuinfo_record.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace {

using nlohmann::json;

// A byte that is neither zero nor a marker value used here, so a field nobody wrote can be told
// from one written as zero: Reserved2, set to 0, must decode as "0x0", while the untouched
// Reserved1 must decode as "0xa5".
constexpr uint8_t kPattern = 0xA5;
// The pattern byte repeated eight times, which is what a pointer field holds when nobody writes
// it. As an x86-64 address it is not canonical, so it can never be mapped.
constexpr uint64_t kNowhere = 0xA5A5A5A5A5A5A5A5ULL;

// Pool blocks filled with the pattern, as a board with a fresh-memory
// pattern hands them out; freed at the end.
struct Blocks {
  // Owns each block until the destructor runs. The tests declare Blocks after the machine, so the
  // blocks are freed before the machine is destroyed.
  std::vector<void*> all;
  // The size is in bytes, not in elements of T, and no constructor runs: the caller gets raw
  // pattern bytes seen as T. A list of five entries therefore has to ask for
  // sizeof(CPU_CACHE_INFO) * 5.
  template <typename T = uint8_t>
  T* New(size_t size) {
    void* p = sim::Arena::Get().AllocatePool(size);
    std::memset(p, kPattern, size);
    all.push_back(p);
    return static_cast<T*>(p);
  }
  ~Blocks() {
    for (void* p : all) sim::Arena::Get().FreePool(p);
  }
};

CPU_CACHE_INFO Cache(uint8_t level, uint8_t type, uint32_t size, uint8_t associativity) {
  CPU_CACHE_INFO c;
  // Filling the whole struct first keeps its reserved bits at the pattern, which the "reserved"
  // check on the fourth cache entry relies on.
  std::memset(&c, kPattern, sizeof c);
  c.Marker = CPU_CACHE_INFO_VALID;
  c.Level = level;
  c.Type = type;
  c.Size = size;
  c.Associativity = associativity;
  return c;
}

TEST(CpuInfoRecordDecoding, EveryFieldTheBrandFromItsPointerAndTheCacheList) {
  sim::Machine machine(testing_support::Processors({0}));
  Blocks blocks;
  auto* record = blocks.New<CPU_INFO_RECORD>(sizeof(CPU_INFO_RECORD));
  char* brand = blocks.New<char>(49);
  // Copies 3 spaces and the 14 letters of the name without a terminator, so the NUL at index 17 is
  // written by hand. Pattern bytes follow it up to index 47, and a decoder that ran past the first
  // NUL would show them.
  std::memcpy(brand, "   Some processor", 17);
  brand[17] = 0;
  brand[48] = 0;
  auto* caches = blocks.New<CPU_CACHE_INFO>(60);
  caches[0] = Cache(1, 3, 64, 4);
  caches[1] = Cache(1, 4, 32, 8);
  caches[2] = Cache(2, 4, 512, 6);
  caches[3] = Cache(3, 4, 8, 9);
  // Four entries of 12 bytes fill bytes 0 to 47, so byte 48 is the marker of a fifth. Only that
  // byte is written; the end must be recognised from the marker alone.
  reinterpret_cast<uint8_t*>(caches)[48] = CPU_CACHE_INFO_END;
  record->CpuidSignature = 0x00800F11;
  record->CpuidFeatures = 0x7ED8320B178BFBFFULL;
  // Points past the three spaces. The expected text has no leading blanks because decoding starts
  // at the pointer, not at the start of the block.
  record->BrandString = brand + 3;
  record->LogicalProcessorCount = 4;
  record->Reserved2 = 0;
  record->Reserved4 = 0;
  record->PstateFrequencyMhz = 3500;
  record->TscFrequencyMhz = 100;
  record->PstateVoltageMv = 1350;
  record->MicrocodePatchLevel = 0x08001230;
  record->CacheInfo = caches;

  const json r = sim::report::DecodeCpuInfoRecord(machine, reinterpret_cast<uint64_t>(record));
  EXPECT_EQ(r["signature"], "0x800f11");
  // The 64-bit feature word holds ECX in its upper half and EDX in its lower half:
  // 0x7ED8320B178BFBFF splits into 0x7ed8320b and 0x178bfbff.
  EXPECT_EQ(r["features_ecx"], "0x7ed8320b");
  EXPECT_EQ(r["features_edx"], "0x178bfbff");
  EXPECT_EQ(r["brand_string"], "Some processor");
  EXPECT_EQ(r["logical_processor_count"], 4);
  EXPECT_EQ(r["pstate_frequency_mhz"], 3500);
  EXPECT_EQ(r["tsc_frequency_mhz"], 100);
  EXPECT_EQ(r["pstate_voltage_mv"], 1350);
  EXPECT_EQ(r["microcode_patch_level"], "0x8001230");
  // Left unwritten: the pattern shows.
  EXPECT_EQ(r["reserved"]["reserved0"], "0xa5a5a5a5");
  EXPECT_EQ(r["reserved"]["reserved1"], "0xa5");
  EXPECT_EQ(r["reserved"]["reserved2"], "0x0");
  EXPECT_EQ(r["reserved"]["reserved5"], "0xa5a5a5a5a5a5a5a5");
  const json& list = r["caches"];
  ASSERT_EQ(list["entries"].size(), 4u);
  EXPECT_EQ(list["end"], "0x0");
  EXPECT_EQ(list["entries"][0]["type_name"], "instruction");
  EXPECT_EQ(list["entries"][2]["size"], 512);
  // The unit is not stored in the entry: the level 2 size of 512 is read as KB, the level 3 size
  // of 8 as MB.
  EXPECT_EQ(list["entries"][2]["size_unit"], "KB");
  EXPECT_EQ(list["entries"][3]["size_unit"], "MB");
  EXPECT_EQ(list["entries"][3]["associativity"], 9);
  EXPECT_EQ(list["entries"][3]["reserved"], "0xa5");
}

TEST(CpuInfoRecordDecoding, PointersThatLeadNowhereAndListsThatEndEarlyOrNever) {
  sim::Machine machine(testing_support::Processors({0}));
  Blocks blocks;
  auto* record = blocks.New<CPU_INFO_RECORD>(sizeof(CPU_INFO_RECORD));
  record->BrandString = reinterpret_cast<CHAR8*>(kNowhere);
  record->CacheInfo = reinterpret_cast<CPU_CACHE_INFO*>(kNowhere);
  json r = sim::report::DecodeCpuInfoRecord(machine, reinterpret_cast<uint64_t>(record));
  // A bad inner pointer costs only its own field: the brand becomes null and the cache list is
  // empty with a reason in "end", while the record itself still decodes.
  EXPECT_TRUE(r["brand_string"].is_null());
  EXPECT_EQ(r["caches"]["entries"].size(), 0u);
  EXPECT_EQ(r["caches"]["end"], "not readable");

  // A brand block without its NUL, a list of two entries, a list whose
  // fifth marker is not the end byte.
  char* brand = blocks.New<char>(64);
  // All 64 bytes are the pattern, so no NUL is found and the brand must come out as null rather
  // than as a run of garbage.
  record->BrandString = brand;
  auto* two = blocks.New<CPU_CACHE_INFO>(sizeof(CPU_CACHE_INFO) * 5);
  two[0] = Cache(1, 3, 64, 4);
  two[1] = Cache(2, 4, 512, 6);
  two[2].Marker = CPU_CACHE_INFO_END;
  record->CacheInfo = two;
  r = sim::report::DecodeCpuInfoRecord(machine, reinterpret_cast<uint64_t>(record));
  EXPECT_TRUE(r["brand_string"].is_null());
  EXPECT_EQ(r["caches"]["entries"].size(), 2u);
  EXPECT_EQ(r["caches"]["end"], "0x0");
  // Overwrites the end marker of the third entry too, so five valid markers stand in a row. The
  // decoder must stop after four and say so instead of walking on.
  for (int i = 0; i < 5; ++i) two[i] = Cache(1, 4, 1, 1);
  r = sim::report::DecodeCpuInfoRecord(machine, reinterpret_cast<uint64_t>(record));
  EXPECT_EQ(r["caches"]["entries"].size(), 4u);
  EXPECT_EQ(r["caches"]["end"], "more than four entries");

  // When the record address itself cannot be read the whole result is null, not an object with
  // empty fields.
  EXPECT_TRUE(sim::report::DecodeCpuInfoRecord(machine, kNowhere).is_null());
}

TEST(CpuInfoHobEntryDecoding, EveryFieldAtItsOffset) {
  sim::Machine machine(testing_support::Processors({0}));
  Blocks blocks;
  // The entry is built byte by byte at fixed offsets. Several fields are unaligned, such as the
  // 8-byte features at offset 6, hence the memcpy calls. Bytes 25 to 30 stay unwritten and form
  // the six-byte "tail".
  uint8_t* e = blocks.New(31);
  e[0] = 1;
  const uint32_t signature = 0x00800F11;
  const uint64_t features = 0x7ED8320B178BFBFFULL;
  const uint32_t low = 0x11;
  const uint32_t zero = 0;
  std::memcpy(e + 2, &signature, 4);
  std::memcpy(e + 6, &features, 8);
  std::memcpy(e + 14, &low, 4);
  std::memcpy(e + 18, &zero, 4);
  e[22] = 6;
  e[23] = 0;
  e[24] = 0x15;
  const json j = sim::report::DecodeCpuInfoHobEntry(machine, reinterpret_cast<uint64_t>(e));
  EXPECT_EQ(j["marker"], 1);
  EXPECT_EQ(j["byte1"], "0xa5");
  EXPECT_EQ(j["signature"], "0x800f11");
  EXPECT_EQ(j["features_ecx"], "0x7ed8320b");
  EXPECT_EQ(j["features_edx"], "0x178bfbff");
  EXPECT_EQ(j["signature_low"], "0x11");
  EXPECT_EQ(j["zero32"], "0x0");
  EXPECT_EQ(j["apic_id"], 6);
  EXPECT_EQ(j["zero8"], "0x0");
  EXPECT_EQ(j["apic_version"], "0x15");
  EXPECT_EQ(j["tail"], "0xa5a5a5a5a5a5");
}

}  // namespace
