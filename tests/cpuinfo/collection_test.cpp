// The collection on booted boards of both families: every processor fills
// its own record (a slot mix-up shows in the per-processor microcode level
// and brand string), the family-17h Setup options and HOB entries, the
// records sized by the processor table whatever the HOB counts, no
// application processor inside the firmware, a processor that faults
// inside the locked body, and the collection over many seeds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cpuinfo/cpu_info.h"
#include "cpuinfo/record_registers.h"
#include "interrupts/idt.h"
#include "mp/processor_table.h"
#include "platform/driver_state.h"
#include "platform/efi/cpu_info_hob.h"
#include "platform/msr.h"
#include "sim/devices/board_devices.h"
#include "sim/report/cpuinfo_sections.h"
#include "sim/report/cpuinfo_text.h"
#include "tests/mp/mp_services_rig.h"

namespace {

using namespace mp_services_test;
using nlohmann::json;

constexpr uint64_t kTscMhz = 3000;  // the boards' 3.0 GHz counter
// The boards' P-state figures: family 17h P0 3500 MHz at VID 80 (1050 mV);
// family 15h P1 (after the one boosted state) 3200 MHz at serial VID 40
// (1050 mV).
constexpr uint32_t kPstateMhz17h = 3500;
constexpr uint32_t kPstateMhz15h = 3200;
constexpr uint32_t kPstateMv = 1050;

uint64_t Microcode(size_t processor) {
  return 0x0A000000 + processor * 0x11;
}

// Every processor its own microcode level and brand string ("  CPU<n>").
json PerProcessorExtras(const std::vector<uint8_t>& apicIds, int bsp, json extra = json::object()) {
  json processors = json::array();
  for (size_t i = 0; i < apicIds.size(); ++i) {
    // "  CP" "U<n>" then NULs.
    const uint32_t w0 = 0x50432020;
    const uint32_t w1 = 0x00000055 | (uint32_t('0' + i) << 8);
    json p = {
        {"apic_id", apicIds[i]},
        {"msrs", {{"0x8B", Microcode(i)}}},
        {"cpuid", json::array({json{{"leaf", 0x80000002}, {"eax", w0}, {"ebx", w1}, {"ecx", 0}, {"edx", 0}},
                               json{{"leaf", 0x80000003}, {"eax", 0}, {"ebx", 0}, {"ecx", 0}, {"edx", 0}},
                               json{{"leaf", 0x80000004}, {"eax", 0}, {"ebx", 0}, {"ecx", 0}, {"edx", 0}}})}};
    if (static_cast<int>(i) == bsp) p["bsp"] = true;
    processors.push_back(p);
  }
  extra["processors"] = processors;
  return extra;
}

std::string BrandOf(size_t processor) {
  return "CPU" + std::to_string(processor);
}

// Trace lines of processor `machineIndex` that contain `what`.
size_t TraceCount(sim::Machine& m, int machineIndex, const std::string& what) {
  const std::string who = " cpu" + std::to_string(machineIndex) + " ";
  size_t n = 0;
  for (const std::string& line : m.trace())
    if (line.find(who) != std::string::npos && line.find(what) != std::string::npos) ++n;
  return n;
}

struct BoardCase {
  const char* name;
  uint8_t family;
  std::vector<uint8_t> apicIds;
  int bsp;
};
void PrintTo(const BoardCase& c, std::ostream* os) {
  *os << c.name;
}

struct Snapshot {
  EFI_STATUS entry = 1;
  std::vector<CPU_INFO_RECORD> records;
  std::vector<std::string> brands;
  std::vector<EFI_STATUS> lookups;      // GetCpuInfo for 0..count, one past the end included
  std::vector<CPU_INFO_RECORD> stored;  // the array itself, handed out or not
  uint8_t count = 0;
  uint8_t lock = 0xFF;
  std::vector<uint8_t> hob;
};

Snapshot BootAndRead(BootedMachine& m, sim::RunResult* run) {
  Snapshot s;
  *run = m.Boot([&](Booted& b) {
    s.entry = b.entryStatus;
    s.count = mCpuInfoRecordCount;
    s.lock = mCpuInfoLock;
    if (mCpuInfoRecords != nullptr) s.stored.assign(mCpuInfoRecords, mCpuInfoRecords + mCpuInfoRecordCount);
    CPU_INFO_PROTOCOL* info = nullptr;
    b.st->BootServices->LocateProtocol(&CPU_INFO_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&info));
    if (info == nullptr) return;
    for (UINTN i = 0; i <= mProcessorTable->ProcessorCount; ++i) {
      CPU_INFO_RECORD* r = nullptr;
      s.lookups.push_back(info->GetCpuInfo(info, i, &r));
      if (r == nullptr) continue;
      s.records.push_back(*r);
      s.brands.push_back(r->BrandString != nullptr ? r->BrandString : "(null)");
    }
    if (mCpuInfoHob != nullptr) {
      const auto* h = reinterpret_cast<const uint8_t*>(mCpuInfoHob);
      s.hob.assign(h, h + mCpuInfoHob->Header.HobLength + sizeof(EFI_HOB_GENERIC_HEADER));
    }
  });
  return s;
}

class Collection : public ::testing::TestWithParam<BoardCase> {};

TEST_P(Collection, EveryProcessorFillsItsOwnRecordWithoutEnteringTheFirmware) {
  const BoardCase& c = GetParam();
  BootedMachine m(BoardJson(c.apicIds, c.bsp, c.family, PerProcessorExtras(c.apicIds, c.bsp)));
  sim::RunResult run;
  const Snapshot s = BootAndRead(m, &run);
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(s.entry, EFI_SUCCESS);
  const size_t n = c.apicIds.size();
  ASSERT_EQ(s.records.size(), n);
  EXPECT_EQ(s.lookups.back(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(s.lock, 0u) << "the lock is free afterwards";
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const CPU_INFO_RECORD& r = s.records[i];
    EXPECT_EQ(r.MicrocodePatchLevel, Microcode(i));
    EXPECT_EQ(s.brands[i], BrandOf(i));
    EXPECT_EQ(r.CpuidSignature >> 8 & 0xF, 0xFu);
    EXPECT_EQ(r.LogicalProcessorCount, n > 1 ? n : 1);
    EXPECT_EQ(r.PstateFrequencyMhz, c.family == 0x15 ? kPstateMhz15h : kPstateMhz17h);
    EXPECT_EQ(r.PstateVoltageMv, kPstateMv);
    // Family 15h: every processor measures its own; family 17h: record 0
    // alone, at the sequence's end.
    EXPECT_EQ(r.TscFrequencyMhz, c.family == 0x15 || i == 0 ? kTscMhz : 0u);
    ASSERT_NE(r.CacheInfo, nullptr);
    EXPECT_EQ(r.CacheInfo[0].Marker, CPU_CACHE_INFO_VALID);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(r.CacheInfo)[48], CPU_CACHE_INFO_END);
  }
  for (int p = 0; p < static_cast<int>(n); ++p) {
    SCOPED_TRACE("processor " + std::to_string(p));
    EXPECT_EQ(uint64_t{m.machine().processor(p).system.idtr.base}, uint64_t{mIdtr.base})
        << "the driver's IDT";
    if (p != c.bsp) {
      EXPECT_EQ(TraceCount(m.machine(), p, " firmware "), 0u) << "no firmware call from an AP";
    }
    // The APIC's ID and version come from 32-bit reads only.
    EXPECT_EQ(TraceCount(m.machine(), p, "mmio-read8 [0xfee000"), 0u);
    // The x87/SSE start state on family 17h only, once.
    EXPECT_EQ(TraceCount(m.machine(), p, "fpu-init"), c.family == 0x17 ? 1u : 0u);
    // Each cache leaf once per collection.
    EXPECT_EQ(TraceCount(m.machine(), p, "cpuid 0x80000005."), 1u);
    EXPECT_EQ(TraceCount(m.machine(), p, "cpuid 0x80000006."), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, Collection,
                         ::testing::Values(BoardCase{"f17h_4p", 0x17, {0, 1, 2, 3}, 0},
                                           BoardCase{"f17h_4p_bsp_2", 0x17, {0, 2, 4, 6}, 2},
                                           BoardCase{"f17h_1p", 0x17, {0}, 0},
                                           BoardCase{"f15h_4p_bsp_1", 0x15, {0, 1, 2, 3}, 1},
                                           BoardCase{"f15h_2p", 0x15, {0, 1}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the family-17h Setup options ---

struct SetupCase {
  const char* name;
  uint8_t family;
  json setup;  // null: no "Setup"
  uint64_t vmCr;
  uint64_t extendedFeatures;
};

TEST(CollectionSetup, TheTwoOptionsOnEveryFamily17hProcessorOnly) {
  constexpr uint64_t kVmCrBoard = 0x10;  // secure VM disabled, unlocked
  constexpr uint64_t kFeaturesBoard = 0x35C233FF2FD3FBFFULL;
  constexpr uint64_t kNoExecute = msr::CpuidExtendedFeatures().set_no_execute(true).value();
  const SetupCase cases[] = {
      {"f17h_no_setup", 0x17, nullptr, kVmCrBoard, kFeaturesBoard},
      {"f17h_both_0", 0x17, json{{"bytes", {{"80", 0}, {"81", 0}}}}, 0x18, kFeaturesBoard & ~kNoExecute},
      {"f17h_both_1", 0x17, json{{"bytes", {{"80", 1}, {"81", 1}}}}, 0x08, kFeaturesBoard},
      {"f17h_virtualization_2", 0x17, json{{"bytes", {{"80", 2}, {"81", 7}}}}, 0x08, kFeaturesBoard},
      {"f15h_both_0", 0x15, json{{"bytes", {{"80", 0}, {"81", 0}}}}, kVmCrBoard, kFeaturesBoard},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(c.name);
    json board = BoardJson({0, 1, 2, 3}, 1, c.family,
                           {{"msrs", {{"0xC0010114", kVmCrBoard}, {"0xC0011005", kFeaturesBoard}}}});
    // Set after the merge, which would drop a null.
    board["setup"] = c.setup;
    BootedMachine m(board);
    auto run = m.Boot(nullptr);
    ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(m.machine().processor(p).msrs.Peek(msr::VmCr::kNumber), c.vmCr) << p;
      EXPECT_EQ(m.machine().processor(p).msrs.Peek(msr::CpuidExtendedFeatures::kNumber), c.extendedFeatures)
          << p;
    }
  }
}

// --- the CPU_INFO_HOB entries ---

uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], sizeof v);
  return v;
}
uint64_t U64At(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v;
  std::memcpy(&v, &b[at], sizeof v);
  return v;
}

constexpr size_t kEntry0 = 24 + 53;

TEST(CollectionHob, EachFamily17hProcessorWritesItsOwnEntry) {
  const std::vector<uint8_t> ids = {1, 4, 6, 9};
  BootedMachine m(BoardJson(ids, 2, 0x17));
  sim::RunResult run;
  const Snapshot s = BootAndRead(m, &run);
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  ASSERT_GE(s.hob.size(), kEntry0 + 31 * ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const size_t e = kEntry0 + 31 * i;
    const cpu::CpuidRegisters id = m.machine().processor(static_cast<int>(i)).cpuid.Query(1, 0);
    EXPECT_EQ(s.hob[e], 1u);
    EXPECT_EQ(s.hob[e + 1], 0u) << "not written";
    EXPECT_EQ(U32At(s.hob, e + 2), id.eax);
    EXPECT_EQ(U64At(s.hob, e + 6), uint64_t{id.ecx} << 32 | id.edx);
    EXPECT_EQ(U32At(s.hob, e + 14), id.eax & 0xFF);
    EXPECT_EQ(U32At(s.hob, e + 18), 0u);
    EXPECT_EQ(s.hob[e + 22], ids[i]);
    EXPECT_EQ(s.hob[e + 23], 0u);
    EXPECT_EQ(s.hob[e + 24], m.machine().processor(static_cast<int>(i)).apic.version & 0xFF);
    for (size_t b = 25; b < 31; ++b) EXPECT_EQ(s.hob[e + b], 0u) << "not written";
  }
}

TEST(CollectionHob, Family15hWritesNoEntry) {
  BootedMachine m(BoardJson({0, 1, 2, 3}, 0, 0x15));
  sim::RunResult run;
  const Snapshot s = BootAndRead(m, &run);
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  for (size_t b = kEntry0; b < kEntry0 + 31 * 4; ++b) EXPECT_EQ(s.hob[b], 0u) << b;
}

// A HOB with room for two entries on a board of four processors: the two
// that fit are written, the others skipped; the HOB after it is intact.
TEST(CollectionHob, AnEntryBeyondTheHobsLengthIsSkipped) {
  json extra = {
      {"hobs",
       {{"cpu_info", {{"size", 53 + 31 * 2}, {"bytes", {{"0", 4}, {"2", 4}}}}},
        {"guid_hobs", json::array({json{{"name", "01020304-0506-0708-090A-0B0C0D0E0F10"}, {"size", 16}}})}}}};
  BootedMachine m(BoardJson({0, 1, 2, 3}, 0, 0x17, extra));
  std::vector<uint8_t> after;
  auto run = m.Boot([&](Booted&) {
    const auto* h = reinterpret_cast<const uint8_t*>(mCpuInfoHob);
    const size_t length = mCpuInfoHob->Header.HobLength;
    after.assign(h + length, h + length + 24 + 16);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  ASSERT_EQ(after.size(), 40u);
  EXPECT_EQ(after[0], 4u) << "the next HOB's type is intact";
  EXPECT_EQ(after[2] | after[3] << 8, 40) << "and its length";
  for (size_t b = 24; b < 40; ++b) EXPECT_EQ(after[b], 0u) << "its data is untouched";
}

// --- records sized by the processor table ---

TEST(CollectionCount, RecordsForEveryProcessorWhateverTheHobCounts) {
  for (int hobCount : {4, 2, 1, 0, 8, 255}) {
    SCOPED_TRACE("HOB count " + std::to_string(hobCount));
    const std::vector<uint8_t> ids = {0, 1, 2, 3};
    json extra = PerProcessorExtras(ids, 0, {{"hobs", {{"cpu_info", {{"bytes", {{"0", hobCount}}}}}}}});
    BootedMachine m(BoardJson(ids, 0, 0x17, extra));
    sim::RunResult run;
    const Snapshot s = BootAndRead(m, &run);
    ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
    EXPECT_EQ(s.count, 4u);
    ASSERT_EQ(s.records.size(), 4u);
    EXPECT_EQ(s.lookups.back(), EFI_INVALID_PARAMETER) << "no record beyond the processors";
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(s.records[i].MicrocodePatchLevel, Microcode(i)) << i;
    EXPECT_EQ(s.records[0].TscFrequencyMhz, kTscMhz) << "record 0 exists for the sequence's end";
  }
}

// --- a processor that faults inside the locked body ---

class CollectionFault : public ::testing::TestWithParam<uint8_t> {};

// Processor 2 has no microcode patch-level MSR: its read faults inside the
// lock. The start-up fault handler ends its collection and releases the
// lock; the others fill their records, and the later dispatches reach it.
// Its half-filled record is withheld.
TEST_P(CollectionFault, AFaultInsideTheLockedBodyLeavesTheLockFree) {
  const uint8_t family = GetParam();
  const std::vector<uint8_t> ids = {0, 1, 2, 3};
  BootedMachine m(BoardJson(ids, 0, family, PerProcessorExtras(ids, 0)));
  m.machine().processor(2).msrs.Undefine(msr::PatchLevel::kNumber);
  sim::RunResult run;
  const Snapshot s = BootAndRead(m, &run);
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(s.entry, EFI_SUCCESS);
  EXPECT_EQ(s.lock, 0u);
  const std::vector<EFI_STATUS> lookups = {EFI_SUCCESS, EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_SUCCESS,
                                           EFI_INVALID_PARAMETER};
  EXPECT_EQ(s.lookups, lookups);
  EXPECT_EQ(s.records.size(), 3u) << "handed out";
  ASSERT_EQ(s.stored.size(), 4u);
  for (size_t i : {0, 1, 3}) EXPECT_EQ(s.stored[i].MicrocodePatchLevel, Microcode(i)) << i;
  EXPECT_EQ(s.stored[2].MicrocodePatchLevel, 0u) << "ended before it";
  ASSERT_NE(s.stored[2].BrandString, nullptr);
  EXPECT_EQ(std::string(s.stored[2].BrandString), BrandOf(2)) << "filled before the fault";
  // The report shows which record is withheld.
  const nlohmann::json section = sim::report::CpuInfoSection(m.machine());
  ASSERT_EQ(section["records"].size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(section["records"][i]["handed_out"], i != 2) << i;
  nlohmann::json report = nlohmann::json::object();
  report["cpu_info"] = section;
  std::ostringstream text;
  sim::report::RenderCpuInfoText(text, report);
  EXPECT_NE(text.str().find(
                "microcode 0x0 (withheld by GetCpuInfo: its processor did not finish the collection)\n"),
            std::string::npos)
      << text.str();
  bool shown = false;
  for (const auto& w : m.machine().devices().post.log())
    if (w.processor == 2 && w.port == chipset::port::kPostCode && w.value == 0x0D) shown = true;
  EXPECT_TRUE(shown) << "the vector shown";
  // The late MSR settings' dispatch restarted it.
  EXPECT_NE(m.machine().processor(2).msrs.Peek(msr::Hwcr::kNumber).value_or(0) & (1u << 24), 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, CollectionFault, ::testing::Values(0x15, 0x17),
                         [](const auto& info) { return "family_" + std::to_string(info.param); });

// --- the counter frequency of every family-15h record ---

// The boot processor measures its own counter over its stall; each
// application processor reads its counter across a stall the boot
// processor makes for it, so its count is the stall's plus the two
// hand-overs of the request word. Both come out at the figure of the exact
// 3 ms count, also with slow shared-memory accesses.
TEST(CollectionTsc, EveryFamily15hRecordAtTheFigureOfTheExactStall) {
  const struct {
    uint64_t tscHz;
    uint64_t sharedAccessPs;
  } cases[] = {{2'000'000'000, 0}, {3'600'000'000, 0}, {2'599'999'999, 0}, {3'000'000'000, 200'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE("TSC " + std::to_string(c.tscHz) + " Hz");
    json timing = {{"tsc_hz", c.tscHz}};
    if (c.sharedAccessPs != 0) timing["shared_access_ps"] = c.sharedAccessPs;
    BootedMachine m(BoardJson({0, 1, 2, 3}, 1, 0x15, {{"timing", timing}}));
    sim::RunResult run;
    const Snapshot s = BootAndRead(m, &run);
    ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
    const uint64_t ticks = c.tscHz * 3 / 1000;
    const uint32_t period = static_cast<uint32_t>(3'000'000'000'000ULL / static_cast<uint32_t>(ticks));
    const uint32_t expected = 1'000'000'000u / period;
    ASSERT_EQ(s.records.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(s.records[i].TscFrequencyMhz, expected) << i;
  }
}

// With slow shared accesses the hand-overs of the request word no longer
// vanish in the counter's whole MHz: every application processor's figure
// stays within the bound the hand-overs allow around the boot processor's
// (which measures its own stall and stays at the exact figure): at most
// one below, and above by what a store and a poll of the word (a load and
// a pause) add to the 3 ms count, plus one for rounding.
TEST(CollectionTsc, ApplicationProcessorsWithinTheHandOverBoundOfTheBootProcessor) {
  constexpr uint64_t kStallPs = 3'000'000'000;
  const struct {
    uint64_t tscHz;
    uint64_t sharedAccessPs;
  } cases[] = {{2'000'000'000, 1'000'000}, {2'000'000'000, 5'000'000}, {3'600'000'000, 5'000'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE("TSC " + std::to_string(c.tscHz) + " Hz, shared access " + std::to_string(c.sharedAccessPs) +
                 " ps");
    json timing = {{"tsc_hz", c.tscHz}, {"shared_access_ps", c.sharedAccessPs}};
    BootedMachine m(BoardJson({0, 1, 2, 3}, 1, 0x15, {{"timing", timing}}));
    sim::RunResult run;
    const Snapshot s = BootAndRead(m, &run);
    ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
    ASSERT_EQ(s.records.size(), 4u);
    const uint32_t bspMhz = static_cast<uint32_t>(c.tscHz / 1'000'000);
    const uint64_t excessPs = 2 * c.sharedAccessPs + m.machine().config().timing.pausePs;
    const uint32_t slackMhz = static_cast<uint32_t>(bspMhz * excessPs / kStallPs) + 1;
    // The boot processor is processor 1 (record 1).
    EXPECT_EQ(s.records[1].TscFrequencyMhz, bspMhz);
    for (size_t i : {size_t{0}, size_t{2}, size_t{3}}) {
      EXPECT_GE(s.records[i].TscFrequencyMhz + 1, bspMhz) << i;
      EXPECT_LE(s.records[i].TscFrequencyMhz, bspMhz + slackMhz) << i;
    }
  }
}

// --- many seeds ---

// Seeds per family; a longer search:
//   BOOTCPU_COLLECTION_SEEDS=500 build/host/bootcpu_tests --gtest_filter='CollectionSeeds.*'
uint64_t Seeds() {
  if (const char* env = std::getenv("BOOTCPU_COLLECTION_SEEDS")) return std::strtoull(env, nullptr, 10);
  return 24;
}

TEST(CollectionSeeds, EveryRecordFilledOverManySeeds) {
  const std::vector<uint8_t> ids = {0, 1, 2, 3, 4, 5};
  for (uint8_t family : {uint8_t{0x15}, uint8_t{0x17}}) {
    for (uint64_t seed = 1; seed <= Seeds(); ++seed) {
      SCOPED_TRACE("family " + std::to_string(family) + " seed " + std::to_string(seed));
      BootedMachine m(BoardJson(ids, static_cast<int>(seed % ids.size()), family,
                                PerProcessorExtras(ids, static_cast<int>(seed % ids.size()))),
                      seed);
      sim::RunResult run;
      const Snapshot s = BootAndRead(m, &run);
      ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
      ASSERT_EQ(s.records.size(), ids.size());
      for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(s.records[i].MicrocodePatchLevel, Microcode(i)) << i;
        EXPECT_EQ(s.brands[i], BrandOf(i)) << i;
        if (family == 0x15) {
          EXPECT_EQ(s.records[i].TscFrequencyMhz, kTscMhz) << i;
        }
      }
    }
  }
}

}  // namespace
