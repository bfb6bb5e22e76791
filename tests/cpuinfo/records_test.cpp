// The processor records on one processor: the cache list from the
// descriptor rows and their associativity maps, the brand-string pointer
// past leading blanks, the logical processor count both ways, the fields
// each family writes, the allocation failures, and GetCpuInfo's bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpuinfo/brand_string.h"
#include "cpuinfo/cache_descriptors.h"
#include "cpuinfo/cpu_info.h"
#include "cpuinfo/cpu_info_records.h"
#include "cpuinfo/pstate_figures.h"
#include "cpuinfo/record_registers.h"
#include "platform/driver_state.h"
#include "tests/cpuinfo/pstate_rig.h"

namespace {

using pstate_test::PstateRig;

// --- the cache list ---

struct CacheCase {
  const char* name;
  // Index into cache::kDescriptors: 0 and 1 are the first-level rows, 2 the second level, 3 the
  // third. The row decides which bits of reg are read and which associativity map applies.
  uint32_t row;
  uint32_t reg;
  // In the row's own unit: kilobytes for rows 0 to 2, megabytes for row 3.
  uint32_t size;
  uint8_t associativity;
};

TEST(CacheList, EachRowDecodesItsSizeAndMapsItsAssociativity) {
  // Rows 0 and 1 hold the size in bits 31-24 and the raw associativity in bits 23-16: 0x40FF0000
  // gives 64 and 255, mapped to 7. Row 2 uses bits 31-16 and 15-12: 0x02006000 gives 512 and 6,
  // mapped to 8. Row 3 counts half-megabyte blocks from bit 18 up: 0x00C44000 gives 49 blocks, so
  // 24 MB, and raw 4, mapped to 6.
  const CacheCase cases[] = {
      {"l1_64k_255_is_7", 0, 0x40FF0000, 64, 7},
      {"l1_32k_8_way", 1, 0x20080000, 32, 8},
      {"l1_6_unlisted_is_2", 0, 0x20060000, 32, 2},
      {"l1_16_way_is_9", 1, 0x20100000, 32, 9},
      {"l2_512k_8_way", 2, 0x02006000, 512, 8},
      {"l2_10_unlisted_is_2", 2, 0x0200A000, 512, 2},
      {"l2_15_is_7", 2, 0x0200F000, 512, 7},
      {"l2_0_is_2", 2, 0x02000000, 512, 2},
      {"l3_16_blocks_is_8_mb", 3, 0x00408000, 8, 9},
      {"l3_10_is_11", 3, 0x0040A000, 8, 11},
      {"l3_11_is_12", 3, 0x0040B000, 8, 12},
      {"l3_12_is_13", 3, 0x0040C000, 8, 13},
      {"l3_13_is_2", 3, 0x0040D000, 8, 2},
      {"l3_14_is_2", 3, 0x0040E000, 8, 2},
      {"l3_15_is_7", 3, 0x0040F000, 8, 7},
      {"l3_49_blocks_round_down_to_24_mb", 3, 0x00C40000 | 0x4000, 24, 6},
  };
  for (const CacheCase& c : cases) {
    const cache::Descriptor& row = cache::kDescriptors[c.row];
    const CPU_CACHE_INFO e = cache::DecodeEntry(row, c.reg);
    EXPECT_EQ(e.Marker, CPU_CACHE_INFO_VALID) << c.name;
    EXPECT_EQ(e.Level, row.level) << c.name;
    EXPECT_EQ(e.Size, c.size) << c.name;
    EXPECT_EQ(e.Associativity, c.associativity) << c.name;
  }
}

// Every raw value through the three maps: the listed ones give their codes,
// every other one 2.
TEST(CacheList, TheThreeMapsOverEveryRawValue) {
  // Pairs of raw value and expected code, written out here rather than taken from the maps under
  // test. The same raw value can differ by map: 8 gives 8 in the first but 9 in the other two, and
  // 10 is listed only in the third.
  const std::vector<std::vector<std::pair<int, int>>> listed = {
      {{1, 3}, {2, 4}, {3, 5}, {4, 6}, {8, 8}, {16, 9}, {255, 7}},
      {{0, 2}, {1, 3}, {2, 4}, {4, 6}, {6, 8}, {8, 9}, {15, 7}},
      {{0, 2},
       {1, 3},
       {2, 4},
       {4, 6},
       {6, 8},
       {8, 9},
       {10, 11},
       {11, 12},
       {12, 13},
       {13, 2},
       {14, 2},
       {15, 7}}};
  // One row to reach each map; row 1 is left out because the check after the loop ties it to row
  // 0's map.
  const uint32_t rowOfMap[] = {0, 2, 3};
  for (size_t m = 0; m < listed.size(); ++m) {
    // Rows 2 and 3 can only produce raw values 0 to 15, but the lookup takes a whole byte, so 16
    // to 255 are tried there too and must fall through to the unlisted code.
    for (int raw = 0; raw < 256; ++raw) {
      int expected = cache::kUnlistedAssociativity;
      for (const auto& [r, code] : listed[m])
        if (r == raw) expected = code;
      EXPECT_EQ(cache::MapAssociativity(cache::kDescriptors[rowOfMap[m]].map, static_cast<uint8_t>(raw)),
                expected)
          << "map " << m << " raw " << raw;
    }
  }
  // Both first-level rows share the first map.
  EXPECT_EQ(cache::kDescriptors[0].map.pairs, cache::kDescriptors[1].map.pairs);
}

TEST(CacheList, FourEntriesFromTheTwoLeavesThenTheEndMarker) {
  PstateRig rig(0x17);
  // Registers are given in the order EAX, EBX, ECX, EDX. The first entry expected below comes from
  // EDX (64 KB, raw 255) and the second from ECX (32 KB, raw 8), so the list does not follow
  // register order.
  rig.bsp().cpuid.Set(cpuid::kL1CacheAndTlb, {0, 0, 0x20080140, 0x40FF0140});
  // ECX describes the second level. EDX 0x0200C000 holds 128 half-megabyte blocks, hence 64 MB,
  // and raw 12, hence code 13.
  rig.bsp().cpuid.Set(cpuid::kL2L3CacheAndTlb, {0, 0, 0x02006140, 0x0200C000});
  // A non-zero fill tells bytes the function writes as 0 from bytes it leaves alone.
  std::vector<uint8_t> block(cache::kBlockBytes, 0xA5);
  auto run = rig.Run([&] { FillCacheList(reinterpret_cast<CPU_CACHE_INFO*>(block.data())); });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  const auto* e = reinterpret_cast<const CPU_CACHE_INFO*>(block.data());
  const struct {
    uint8_t level, type;
    uint32_t size;
    uint8_t associativity;
  } expected[] = {{1, 3, 64, 7}, {1, 4, 32, 8}, {2, 4, 512, 8}, {3, 4, 64, 13}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(e[i].Marker, 0xFF) << i;
    EXPECT_EQ(e[i].Level, expected[i].level) << i;
    EXPECT_EQ(e[i].Type, expected[i].type) << i;
    EXPECT_EQ(e[i].Size, expected[i].size) << i;
    EXPECT_EQ(e[i].Associativity, expected[i].associativity) << i;
    EXPECT_EQ(e[i].Reserved0, 0xA5) << "not written";
  }
  // Four 12-byte entries take bytes 0 to 47, and a single zero byte where the next Marker would be
  // ends the list. Since nothing beyond it is written, a caller that wants a zero tail has to pass
  // a cleared block.
  EXPECT_EQ(block[48], 0) << "the list's end";
  EXPECT_EQ(block[49], 0xA5) << "the block's tail is not written";
}

// --- the brand string ---

void SetBrand(sim::Processor& p, const std::string& text) {
  // Zero-filled, so shorter text leaves NULs in the remaining leaves; text beyond 48 bytes is cut
  // off, as three leaves of 16 bytes hold no more.
  char brand[48] = {};
  std::memcpy(brand, text.data(), text.size() < 48 ? text.size() : 48);
  for (uint32_t leaf = 0; leaf < 3; ++leaf) {
    uint32_t w[4];
    std::memcpy(w, brand + leaf * 16, 16);
    p.cpuid.Set(cpuid::kBrandStringFirst + leaf, {w[0], w[1], w[2], w[3]});
  }
}

TEST(BrandString, PointsPastTheLeadingBlanks) {
  const struct {
    const char* name;
    std::string text;
    size_t offset;
    std::string shown;
  } cases[] = {
      {"three_blanks", "   Simulated Processor 8-Core", 3, "Simulated Processor 8-Core"},
      {"forty_eight_blanks", std::string(48, ' '), 48, ""},
      {"none", "Simulated", 0, "Simulated"},
      {"full_48_no_nul_in_leaves", " " + std::string(47, 'x'), 1, std::string(47, 'x')},
  };
  for (const auto& c : cases) {
    PstateRig rig(0x17);
    SetBrand(rig.bsp(), c.text);
    // Filled with 'Z' so that the NUL expected at byte 48 can only come from FillBrandString. The
    // text with no NUL in its leaves depends on that terminator, and for 48 blanks it is where the
    // returned pointer stops.
    std::vector<char> block(brand::kBlockBytes, 'Z');
    char* shown = nullptr;
    auto run = rig.Run([&] { shown = FillBrandString(block.data()); });
    ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << c.name;
    EXPECT_EQ(shown - block.data(), static_cast<ptrdiff_t>(c.offset)) << c.name;
    EXPECT_EQ(block[48], '\0') << c.name;
    EXPECT_EQ(std::string(shown), c.shown) << c.name;
  }
}

// --- a whole record ---

struct Collected {
  // A shallow copy: its BrandString and CacheInfo still point at the driver's blocks, so the tests
  // only compare them with null and read the contents from the two copies below.
  CPU_INFO_RECORD record{};
  std::string brand;
  std::vector<uint8_t> cacheBlock;
  uint8_t recordCount = 0;
};

// The records prepared on the boot processor for one processor, then its
// collection, on a processor with no processor table.
Collected CollectOne(PstateRig& rig, const std::function<void()>& before = {}) {
  Collected out;
  auto run = rig.Run([&] {
    // Runs before the records are prepared and collected, so module state set here is what the
    // collection sees.
    if (before) before();
    PrepareCpuInfoRecords(1);
    CollectProcessorInfo(0, 0);
    // Taken before the null check so that a failed array allocation still reports its count,
    // expected to be 0; the other members then keep their empty defaults.
    out.recordCount = mCpuInfoRecordCount;
    if (mCpuInfoRecords == nullptr) return;
    out.record = mCpuInfoRecords[0];
    if (out.record.BrandString != nullptr) out.brand = out.record.BrandString;
    if (out.record.CacheInfo != nullptr) {
      const auto* b = reinterpret_cast<const uint8_t*>(out.record.CacheInfo);
      out.cacheBlock.assign(b, b + cache::kBlockBytes);
    }
  });
  // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "");
  return out;
}

void DefineRecordMsrs(sim::Processor& p, uint64_t patch) {
  p.msrs.Define(msr::PatchLevel::kNumber, patch);
}

struct LogicalCase {
  const char* name;
  bool htt;
  uint32_t ebxCount;
  uint32_t nc;
  uint8_t expected;
};

TEST(Record, LogicalProcessorCountBothWays) {
  // With the HTT bit set and a non-zero EBX count, that count is the answer. Otherwise it is the
  // ECX value of the address-size leaf plus one, kept in 8 bits: 7 gives 8, and 255 gives 256,
  // stored as 0.
  const LogicalCase cases[] = {
      {"htt_with_16", true, 16, 7, 16},  // 80000008h not used
      {"no_htt_nc_7", false, 16, 7, 8},
      {"htt_with_0_falls_back", true, 0, 3, 4},
      {"no_htt_nc_255_wraps_to_0", false, 0, 255, 0},
  };
  for (const LogicalCase& c : cases) {
    PstateRig rig(0x17);
    DefineRecordMsrs(rig.bsp(), 0);
    // The count sits in EBX bits 23-16 and HTT is EDX bit 28.
    rig.bsp().cpuid.Set(cpuid::kSignatureAndFeatures,
                        {0x00800F11, c.ebxCount << 16, 0, c.htt ? (1u << 28) : 0});
    rig.bsp().cpuid.Set(mp::kCpuidAddressSizes, {0, 0, c.nc, 0});
    const Collected got = CollectOne(rig);
    EXPECT_EQ(got.record.LogicalProcessorCount, c.expected) << c.name;
  }
}

struct RecordCase {
  const char* name;
  uint8_t family;
  bool hardwarePstates;
  uint32_t pstateMhz;  // 0: not written
  uint32_t voltageMv;  // 0: not written
  uint32_t tscMhz;     // 0: not written
};

class RecordFields : public ::testing::TestWithParam<RecordCase> {};

// The figures are the boot processor's module state, copied; the counter
// frequency is measured on family 15h only. Fields nobody writes read 0:
// the array and the blocks are cleared when allocated.
TEST_P(RecordFields, SignatureFeaturesMicrocodeFiguresAndTheCleared) {
  const RecordCase& c = GetParam();
  PstateRig rig(c.family);
  DefineRecordMsrs(rig.bsp(), 0x1122334455667788ULL);
  // EBX 0x00040800 carries a count of 4 and EDX has bit 28 set, which yields the 4 logical
  // processors expected below. The signature is the same for both families and must be stored as
  // read.
  rig.bsp().cpuid.Set(cpuid::kSignatureAndFeatures, {0x00660F01, 0x00040800, 0x7ED8320B, 0x178BFBFF});
  SetBrand(rig.bsp(), "  Simulated 4-Core");
  // The rig runs no boot sequence, so the module state that the collection copies is set by hand.
  // The two voltages differ on purpose: 1250 shows the millivolt figure was used, 1187 the
  // microvolt one divided by 1000.
  const Collected got = CollectOne(rig, [&] {
    mIsFamily15hModel6x = c.family == 0x15;
    mHasHardwarePstates = c.hardwarePstates;
    mPstateFrequencyMhz = 0x100000000ULL | 3600;  // the low 32 bits are stored
    mPstateVoltageMv = 1250;
    mPstateVoltageUv = 1'187'999;
  });
  const CPU_INFO_RECORD& r = got.record;
  EXPECT_EQ(got.recordCount, 1u);
  EXPECT_EQ(r.CpuidSignature, 0x00660F01u);
  // ECX forms the upper half and EDX the lower.
  EXPECT_EQ(r.CpuidFeatures, 0x7ED8320B178BFBFFULL);
  EXPECT_EQ(r.MicrocodePatchLevel, 0x55667788u);
  EXPECT_EQ(r.LogicalProcessorCount, 4u);
  EXPECT_EQ(got.brand, "Simulated 4-Core");
  EXPECT_EQ(r.PstateFrequencyMhz, c.pstateMhz);
  EXPECT_EQ(r.PstateVoltageMv, c.voltageMv);
  EXPECT_EQ(r.TscFrequencyMhz, c.tscMhz);
  EXPECT_EQ(r.Reserved0 | r.Reserved1 | r.Reserved2 | r.Reserved3 | r.Reserved4, 0u);
  EXPECT_EQ(r.Reserved5, 0u);
  ASSERT_EQ(got.cacheBlock.size(), cache::kBlockBytes);
  EXPECT_EQ(got.cacheBlock[48], 0);
  // FillCacheList does not write this far, so the zero comes from the allocation being cleared.
  EXPECT_EQ(got.cacheBlock[59], 0) << "cleared block";
}

INSTANTIATE_TEST_SUITE_P(Families, RecordFields,
                         ::testing::Values(RecordCase{"f15h_pstates", 0x15, true, 3600, 1250, 3000},
                                           RecordCase{"f15h_no_pstates", 0x15, false, 0, 0, 3000},
                                           // 1,187,999 uV: 1187 mV, rounded down.
                                           RecordCase{"f17h_pstates", 0x17, true, 3600, 1187, 0},
                                           RecordCase{"f17h_no_pstates", 0x17, false, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The allocations, in order: the array, then per record its cache block and
// its brand block. A failed one leaves that part out, never the rest.
TEST(Record, FailedAllocationsLeaveThatPartOut) {
  const struct {
    const char* name;
    // Counted from 1, and only that one allocation fails: with 2, the brand block is still the
    // third request and succeeds.
    uint64_t failNth;
    bool array, cache, brand;
  } cases[] = {
      {"array", 1, false, false, false},
      {"cache_block", 2, true, false, true},
      {"brand_block", 3, true, true, false},
  };
  for (const auto& c : cases) {
    PstateRig rig(0x17, c.failNth);
    DefineRecordMsrs(rig.bsp(), 0x42);
    const Collected got = CollectOne(rig);
    EXPECT_EQ(got.recordCount, c.array ? 1u : 0u) << c.name;
    // Without the array there is no record to look into; the count of 0 is the whole result.
    if (!c.array) continue;
    EXPECT_EQ(got.record.CacheInfo != nullptr, c.cache) << c.name;
    EXPECT_EQ(got.record.BrandString != nullptr, c.brand) << c.name;
    EXPECT_EQ(got.record.MicrocodePatchLevel, 0x42u) << c.name << ": the rest is filled";
  }
}

// --- GetCpuInfo ---

TEST(GetCpuInfo, HandsOutTheRecordsItHoldsAndNothingElse) {
  CPU_INFO_RECORD records[4] = {};
  mCpuInfoRecords = records;
  mCpuInfoRecordCount = 4;
  // Slot 1's processor never finished its collection.
  for (uint8_t i : {0, 2, 3}) mCpuInfoFilled[i] = 1;
  // A marker that is compared but never dereferenced; finding it again after a call proves that a
  // refused request left the caller's pointer alone.
  CPU_INFO_RECORD* const untouched = reinterpret_cast<CPU_INFO_RECORD*>(0x1234);
  // Index 0x103 would become 3, a filled slot, if it were cut to 8 bits before the bound check, so
  // the full UINTN has to be compared. Index 1 is in range but unfilled, which gives a device
  // error instead of an invalid parameter.
  const struct {
    const char* name;
    UINTN index;
    bool nullRecord;
    EFI_STATUS status;
    CPU_INFO_RECORD* expected;
  } cases[] = {
      {"first", 0, false, EFI_SUCCESS, &records[0]},
      {"unfilled", 1, false, EFI_DEVICE_ERROR, untouched},
      {"after_the_unfilled", 2, false, EFI_SUCCESS, &records[2]},
      {"last", 3, false, EFI_SUCCESS, &records[3]},
      {"count", 4, false, EFI_INVALID_PARAMETER, untouched},
      {"beyond_8_bits", 0x103, false, EFI_INVALID_PARAMETER, untouched},
      {"top_of_range", ~UINTN{0}, false, EFI_INVALID_PARAMETER, untouched},
      {"null_record", 0, true, EFI_INVALID_PARAMETER, untouched},
  };
  for (const auto& c : cases) {
    CPU_INFO_RECORD* out = untouched;
    EXPECT_EQ(mCpuInfo.GetCpuInfo(&mCpuInfo, c.index, c.nullRecord ? nullptr : &out), c.status) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
  // The count is still 4 and slot 0 still marked filled, so only the missing array can cause this
  // refusal.
  mCpuInfoRecords = nullptr;
  CPU_INFO_RECORD* out = untouched;
  EXPECT_EQ(mCpuInfo.GetCpuInfo(&mCpuInfo, 0, &out), EFI_INVALID_PARAMETER) << "no array";
  EXPECT_EQ(out, untouched);
  // This test builds no rig to restore the driver's data, so it resets the globals itself; the
  // array pointer, already null, would otherwise outlive the local records.
  mCpuInfoRecordCount = 0;
  for (uint8_t& filled : mCpuInfoFilled) filled = 0;
}

}  // namespace
