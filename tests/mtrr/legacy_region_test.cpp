// SetLegacyRegionAccess on the boot processor of a booted board: the bytes
// of the pages a range touches get the mode's routing bits and nothing else
// changes, each MSR of a run read and written once, with interrupts and
// caches off for the writes and both put back; out-of-range requests touch
// no MSR. ProtectLegacyRegion at start-up with the Setup byte on and off.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <vector>

#include "mtrr/legacy_region.h"
#include "mtrr/msr_sync.h"
#include "platform/control_registers.h"
#include "platform/cpu.h"
#include "platform/msr.h"
#include "tests/mp/mp_services_rig.h"

namespace {

using namespace mp_services_test;

// The eight 4 KB fixed-range MTRRs, 0xC0000-0xFFFFF, eight pages each.
constexpr uint32_t kFirst4kMsr = msr::kMtrrFix4kC0000;
constexpr uint32_t k4kMsrCount = 8;
constexpr uint32_t kRegionBase = 0xC0000;
constexpr uint32_t kPage = 0x1000;
// Starting bytes: types and routing bits that differ from byte to byte.
constexpr uint64_t kStartBytes = 0x1D0D150D1D0D0D15ULL;
constexpr uint64_t kSyscfgStart = 0x00140000;  // bit 18 set, bit 19 clear

struct Access {
  uint32_t msr;
  bool write;
  bool cachesOff;
  bool interruptsOn;
};

// Counts reads and writes of every MSR the routine may touch on `p`.
void Watch(sim::Processor& p, std::vector<Access>* log) {
  std::vector<uint32_t> numbers = {msr::Syscfg::kNumber, msr::MtrrDefType::kNumber};
  for (uint32_t n : msr::kFixedRangeMtrrs) numbers.push_back(n);
  for (uint32_t n : numbers) {
    p.msrs.SetReadHook(n, [&p, n, log](uint64_t stored) {
      log->push_back({n, false, cr::Cr0(p.system.cr0).cd(), p.system.interruptFlag});
      return stored;
    });
    p.msrs.SetWriteHook(n, [&p, n, log](uint64_t, uint64_t written) {
      log->push_back({n, true, cr::Cr0(p.system.cr0).cd(), p.system.interruptFlag});
      return written;
    });
  }
}

// The expected bytes: every page of [start, start + max(length, 1)) gets
// `bits` in bits 3-4.
std::map<uint32_t, uint64_t> Expected(uint32_t start, uint32_t length, uint8_t bits) {
  std::map<uint32_t, uint64_t> m;
  for (uint32_t i = 0; i < k4kMsrCount; ++i) m[kFirst4kMsr + i] = kStartBytes;
  const uint64_t end = uint64_t{start} + (length == 0 ? 1 : length);
  for (uint64_t page = start & ~(kPage - 1); page < end; page += kPage) {
    const uint32_t index = static_cast<uint32_t>((page - kRegionBase) / kPage);
    const unsigned shift = 8 * (index % 8);
    uint64_t& v = m[kFirst4kMsr + index / 8];
    v = (v & ~(uint64_t{0x18} << shift)) | (uint64_t{bits} << shift);
  }
  return m;
}

struct RegionCase {
  const char* name;
  uint32_t start, length;
  uint8_t mode;
  bool interruptsOn;
  EFI_STATUS status;
  uint8_t bits;                       // the routing bits the mode stands for
  std::vector<uint32_t> writtenOnce;  // the MSRs written, each once (and read once)
};
void PrintTo(const RegionCase& c, std::ostream* os) {
  *os << c.name;
}

class LegacyRegion : public ::testing::TestWithParam<RegionCase> {};

TEST_P(LegacyRegion, SetsTheRoutingBitsOfThePagesItTouches) {
  const RegionCase& c = GetParam();
  BootedMachine m(BoardJson({0, 1}));
  std::vector<Access> log;
  EFI_STATUS status = 1;
  bool interruptsAfter = false;
  uint64_t cr0After = 0;
  auto run = m.Boot([&](Booted&) {
    sim::Processor& bsp = m.machine().bsp();
    for (uint32_t i = 0; i < k4kMsrCount; ++i) bsp.msrs.Poke(kFirst4kMsr + i, kStartBytes);
    bsp.msrs.Poke(msr::Syscfg::kNumber, kSyscfgStart);
    if (c.interruptsOn) {
      cpu::EnableInterrupts();
    } else {
      cpu::DisableInterrupts();
    }
    Watch(bsp, &log);
    status = SetLegacyRegionAccess(c.start, c.length, c.mode);
    interruptsAfter = cpu::GetInterruptState() != 0;
    cr0After = cpu::ReadCr0();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(interruptsAfter, c.interruptsOn) << "the interrupt state is put back";
  EXPECT_FALSE(cr::Cr0(cr0After).cd()) << "caches back on";
  sim::Processor& bsp = m.machine().bsp();
  EXPECT_EQ(bsp.msrs.Peek(msr::Syscfg::kNumber), kSyscfgStart);
  if (c.status != EFI_SUCCESS) {
    EXPECT_TRUE(log.empty()) << "no MSR touched";
    for (uint32_t i = 0; i < k4kMsrCount; ++i) EXPECT_EQ(bsp.msrs.Peek(kFirst4kMsr + i), kStartBytes);
    return;
  }
  for (const auto& [number, value] : Expected(c.start, c.length, c.bits)) {
    EXPECT_EQ(bsp.msrs.Peek(number), value) << "MSR 0x" << std::hex << number;
  }
  EXPECT_EQ(bsp.msrs.Peek(msr::MtrrDefType::kNumber), 0xC00u);
  std::map<uint32_t, int> reads, writes;
  for (const Access& a : log) {
    if (a.write) {
      ++writes[a.msr];
      EXPECT_TRUE(a.cachesOff) << "0x" << std::hex << a.msr << " written with caches on";
      EXPECT_FALSE(a.interruptsOn) << "0x" << std::hex << a.msr << " written with interrupts on";
    } else {
      ++reads[a.msr];
    }
  }
  for (uint32_t n : msr::kFixedRangeMtrrs) {
    const bool listed = std::find(c.writtenOnce.begin(), c.writtenOnce.end(), n) != c.writtenOnce.end();
    EXPECT_EQ(writes[n], listed ? 1 : 0) << "MSR 0x" << std::hex << n;
    EXPECT_EQ(reads[n], listed ? 1 : 0) << "MSR 0x" << std::hex << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, LegacyRegion,
    ::testing::Values(
        RegionCase{"e0000_whole_msr_shadow", 0xE0000, 0x8000, 0, true, EFI_SUCCESS, 0x10, {0x26C}},
        RegionCase{"f0000_two_msrs", 0xF0000, 0x10000, 0, false, EFI_SUCCESS, 0x10, {0x26E, 0x26F}},
        RegionCase{"unaligned_start_two_pages", 0xE1800, 0x1000, 2, true, EFI_SUCCESS, 0x18, {0x26C}},
        RegionCase{"zero_length_one_page", 0xE5000, 0, 2, false, EFI_SUCCESS, 0x18, {0x26C}},
        RegionCase{"mode_1_clears", 0xD0000, 0x3000, 1, true, EFI_SUCCESS, 0x00, {0x26A}},
        RegionCase{"mode_7_clears", 0xC0000, 0x1000, 7, true, EFI_SUCCESS, 0x00, {0x268}},
        RegionCase{"across_an_msr_boundary", 0xC7000, 0x2000, 2, true, EFI_SUCCESS, 0x18, {0x268, 0x269}},
        RegionCase{"whole_region",
                   0xC0000,
                   0x40000,
                   0,
                   true,
                   EFI_SUCCESS,
                   0x10,
                   {0x268, 0x269, 0x26A, 0x26B, 0x26C, 0x26D, 0x26E, 0x26F}},
        RegionCase{"last_page", 0xFF000, 0x1000, 0, true, EFI_SUCCESS, 0x10, {0x26F}},
        RegionCase{"past_the_end", 0xFF000, 0x2000, 0, true, EFI_INVALID_PARAMETER, 0, {}},
        RegionCase{"start_at_1mb", 0x100000, 0x1000, 0, true, EFI_INVALID_PARAMETER, 0, {}},
        RegionCase{"start_below", 0xBF000, 0x1000, 0, true, EFI_INVALID_PARAMETER, 0, {}},
        RegionCase{"length_that_would_wrap", 0xE0000, 0xFFFFF000, 0, true, EFI_INVALID_PARAMETER, 0, {}}),
    [](const ::testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

TEST(LegacyRegionMap, RowsCoverTheRegionPageByPage) {
  for (uint32_t i = 0; i < kLegacyRegionRows; ++i) {
    EXPECT_EQ(mLegacyRegionMap[i].Base, kRegionBase + i * kPage) << i;
    EXPECT_EQ(mLegacyRegionMap[i].Size, kPage) << i;
    EXPECT_EQ(0x200u + mLegacyRegionMap[i].MsrOffset, kFirst4kMsr + i / 8) << i;
    EXPECT_EQ(mLegacyRegionMap[i].Shift, 8 * (i % 8)) << i;
  }
}

// ProtectLegacyRegion runs at start-up. With Setup byte 0x176 at 2 the
// boot processor's bytes over 0xE0000-0xFFFFF hold WP with reads routed to
// memory; an AP keeps its own routing bits until the next
// synchronisation gives it the boot processor's. Otherwise nothing is
// touched.
struct ProtectCase {
  const char* name;
  nlohmann::json setup;  // the board's "setup" section (null: no Setup variable)
  bool protects;
  uint64_t startBytes;  // every processor's bytes over 0xE0000-0xFFFFF at power-on
};
void PrintTo(const ProtectCase& c, std::ostream* os) {
  *os << c.name;
}

class Protect : public ::testing::TestWithParam<ProtectCase> {};

TEST_P(Protect, ShadowsTheBiosAreaWhenSetupAsks) {
  const ProtectCase& c = GetParam();
  // Every processor starts with the case's bytes, without routing bits,
  // over 0xE0000-0xFFFFF.
  char start[24];
  std::snprintf(start, sizeof start, "0x%016llx", static_cast<unsigned long long>(c.startBytes));
  nlohmann::json extra = {{"setup", c.setup},
                          {"msrs", {{"0x26C", start}, {"0x26D", start}, {"0x26E", start}, {"0x26F", start}}}};
  BootedMachine m(BoardJson({0, 1, 2, 3}, 0, 0x17, extra));
  std::vector<uint64_t> apBeforeSync;
  auto run = m.Boot([&](Booted&) {
    apBeforeSync.push_back(m.machine().processor(1).msrs.Peek(msr::kMtrrFix4kE0000).value_or(0));
    SyncMsrsToAllProcessors();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  // Protected: WP with reads routed to memory; otherwise as at power-on.
  const uint64_t want = c.protects ? 0x1515151515151515ULL : c.startBytes;
  for (uint32_t n = msr::kMtrrFix4kE0000; n <= msr::kMtrrFix4kF8000; ++n) {
    EXPECT_EQ(m.machine().bsp().msrs.Peek(n), want) << "BSP MSR 0x" << std::hex << n;
    for (int i = 1; i < 4; ++i)
      EXPECT_EQ(m.machine().processor(i).msrs.Peek(n), want) << "after the sync, cpu" << i;
  }
  // The type reaches every processor through the commit; the routing bits
  // only through the synchronisation.
  EXPECT_EQ(apBeforeSync.at(0), c.protects ? 0x0505050505050505ULL : c.startBytes)
      << "an AP has the type with its own routing bits until the sync";
  // Nothing below 0xE0000 changes.
  EXPECT_EQ(m.machine().bsp().msrs.Peek(msr::kMtrrFix4kD8000), 0x0505050505050505ULL);
}

INSTANTIATE_TEST_SUITE_P(
    SetupByte, Protect,
    ::testing::Values(ProtectCase{"byte_2", {{"bytes", {{"0x176", 2}}}}, true, 0x0505050505050505ULL},
                      ProtectCase{"byte_2_from_uncached", {{"bytes", {{"0x176", 2}}}}, true, 0},
                      ProtectCase{"byte_1", {{"bytes", {{"0x176", 1}}}}, false, 0},
                      ProtectCase{"byte_0", {{"bytes", {{"0x176", 0}}}}, false, 0x0505050505050505ULL},
                      ProtectCase{"no_setup", nullptr, false, 0}),
    [](const ::testing::TestParamInfo<ProtectCase>& info) { return std::string(info.param.name); });

}  // namespace
