// The initialisation sequence's processor-information places on booted
// boards: the P-state figures in each family's own order around the Setup
// family byte, the boosted-state count read on family 15h with or without
// hardware P-states, the processor-information protocol third on the
// driver's handle, and the family-17h end that gives record 0 the counter
// frequency and the P-state frequency computed afresh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpuinfo/cpu_info.h"
#include "cpuinfo/pstate_figures.h"
#include "lib/diagnostics.h"
#include "platform/driver_state.h"
#include "platform/msr.h"
#include "sim/firmware/platform/platform_protocols.h"
#include "tests/mp/mp_services_rig.h"

namespace {

using namespace mp_services_test;
using nlohmann::json;

// The index of the first trace line of the boot processor (machine index 0)
// at or after `from` that contains `what`; npos when none.
size_t Find(const std::vector<std::string>& trace, const std::string& what, size_t from = 0) {
  for (size_t i = from; i < trace.size(); ++i)
    if (trace[i].find(" cpu0 ") != std::string::npos && trace[i].find(what) != std::string::npos) return i;
  return std::string::npos;
}
size_t FindLast(const std::vector<std::string>& trace, const std::string& what, size_t before) {
  size_t found = std::string::npos;
  for (size_t i = 0; i < before && i < trace.size(); ++i)
    if (trace[i].find(" cpu0 ") != std::string::npos && trace[i].find(what) != std::string::npos) found = i;
  return found;
}

struct FigureCase {
  const char* name;
  uint8_t family;
  bool hardwarePstates;
  uint64_t mhz;
  uint32_t mv;
  uint64_t uv;
  size_t headLines;  // "F17RnGetPstateFrequency" lines
};
void PrintTo(const FigureCase& c, std::ostream* os) {
  *os << c.name;
}

class SequenceFigures : public ::testing::TestWithParam<FigureCase> {};

// The boards' figures: family 17h P0 3500 MHz at 1,050,000 uV; family 15h
// with one boosted state, P1 3200 MHz at 1050 mV (serial interface). The
// family-17h routine runs twice with hardware P-states: at the figures'
// step and again at the end.
TEST_P(SequenceFigures, ModuleStateAndRecords) {
  const FigureCase& c = GetParam();
  json board = BoardJson({0, 1, 2, 3}, 0, c.family);
  board["cpu"]["hardware_pstates"] = c.hardwarePstates;
  BootedMachine m(board);
  auto run = m.Boot(nullptr);
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(mHasHardwarePstates, c.hardwarePstates);
  EXPECT_EQ(mBoostStateCount, c.family == 0x15 ? 1u : 0u) << "read on family 15h either way";
  EXPECT_EQ(mPstateFrequencyMhz, c.mhz);
  EXPECT_EQ(mPstateVoltageMv, c.mv);
  EXPECT_EQ(mPstateVoltageUv, c.uv);
  size_t heads = 0;
  for (const auto& l : m.firmware().Get<sim::fw::PlatformProtocols>().debug_lines())
    if (l.mask == kDebugChannelPstate && l.text == "  F17RnGetPstateFrequency - P0\n") ++heads;
  EXPECT_EQ(heads, c.headLines);
  ASSERT_NE(mCpuInfoRecords, nullptr);
  for (uint8_t i = 0; i < mCpuInfoRecordCount; ++i) {
    EXPECT_EQ(mCpuInfoRecords[i].PstateFrequencyMhz, c.hardwarePstates ? c.mhz : 0u) << int{i};
    EXPECT_EQ(mCpuInfoRecords[i].PstateVoltageMv, c.hardwarePstates ? 1050u : 0u) << int{i};
  }
}

INSTANTIATE_TEST_SUITE_P(Families, SequenceFigures,
                         ::testing::Values(FigureCase{"f17h", 0x17, true, 3500, 0, 1'050'000, 2},
                                           FigureCase{"f17h_no_hardware_pstates", 0x17, false, 0, 0, 0, 0},
                                           FigureCase{"f15h", 0x15, true, 3200, 1050, 0, 0},
                                           FigureCase{"f15h_no_hardware_pstates", 0x15, false, 0, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Family 15h: the boosted-state count and the figures come before the
// Setup family byte's write-back; family 17h: the write-back comes first,
// then its P-state routine. (Setup byte 0x56 is made to change on both.)
TEST(SequenceFigures, EachFamilysOrderAroundTheSetupFamilyByte) {
  for (uint8_t family : {uint8_t{0x15}, uint8_t{0x17}}) {
    SCOPED_TRACE("family " + std::to_string(family));
    json board = BoardJson({0, 1}, 0, family);
    board["setup"] = {{"bytes", {{"86", family == 0x15 ? 1 : 0}}}};
    BootedMachine m(board);
    auto run = m.Boot(nullptr);
    ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
    const std::vector<std::string>& t = m.machine().trace();
    const size_t firstWrite = Find(t, "firmware SetVariable");
    ASSERT_NE(firstWrite, std::string::npos);
    const size_t familyWrite = Find(t, "firmware SetVariable", firstWrite + 1);
    ASSERT_NE(familyWrite, std::string::npos) << "the family byte changed";
    if (family == 0x15) {
      const size_t boost = Find(t, "rdmsr 0xc001001f");
      const size_t pstate = FindLast(t, "rdmsr 0xc0010065", familyWrite);
      ASSERT_NE(boost, std::string::npos);
      EXPECT_LT(boost, familyWrite);
      ASSERT_NE(pstate, std::string::npos) << "P1, after the one boosted state, read before the write-back";
      EXPECT_LT(boost, pstate);
    } else {
      EXPECT_EQ(FindLast(t, "rdmsr 0xc0010064", familyWrite), std::string::npos);
      EXPECT_NE(Find(t, "rdmsr 0xc0010064", familyWrite), std::string::npos);
    }
  }
}

// Family 17h: P-state 0 reads a higher FID once the collection has run, as
// after a rewrite of the P-state registers. Record 0 alone gets the new
// frequency, and the counter frequency; the other records keep the first
// figures and no counter frequency.
TEST(SequenceEnd, Family17hRecordZeroGetsTheFiguresComputedAfresh) {
  BootedMachine m(BoardJson({0, 1, 2, 3}, 0, 0x17));
  constexpr uint64_t kLater = 0x8000000044140890ULL;  // FID 0x90: 3600 MHz
  m.machine().processor(0).msrs.SetReadHook(msr::PstateDefinition17h::kBase, [](uint64_t stored) {
    return mCpuInfoRecordCount != 0 && mCpuInfoRecords != nullptr && mCpuInfoRecords[3].CpuidSignature != 0
               ? kLater
               : stored;
  });
  std::vector<CPU_INFO_RECORD> records;
  auto run = m.Boot([&](Booted&) { records.assign(mCpuInfoRecords, mCpuInfoRecords + mCpuInfoRecordCount); });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(mPstateFrequencyMhz, 3600u);
  EXPECT_EQ(records[0].PstateFrequencyMhz, 3600u);
  EXPECT_EQ(records[0].TscFrequencyMhz, 3000u);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(records[i].PstateFrequencyMhz, 3500u) << i;
    EXPECT_EQ(records[i].TscFrequencyMhz, 0u) << i;
  }
}

// Family 17h without a record array (every boot-services data allocation
// fails): the end still computes the P-state figures afresh, with their
// debug lines, though there is no record 0 to store them into. P-state 0
// reads a higher FID once the first figures are in, so the module state
// shows the second computation.
TEST(SequenceEnd, Family17hFiguresComputedAfreshWithoutRecords) {
  json board = BoardJson({0, 1}, 0, 0x17);
  board["cpu"]["hardware_pstates"] = true;
  board["allocation_faults"] = {{"fail_every_of_type", "EfiBootServicesData"}};
  BootedMachine m(board);
  constexpr uint64_t kLater = 0x8000000044140890ULL;  // FID 0x90: 3600 MHz
  m.machine().processor(0).msrs.SetReadHook(msr::PstateDefinition17h::kBase, [](uint64_t stored) {
    return mPstateFrequencyMhz != 0 ? kLater : stored;
  });
  auto run = m.Boot(nullptr);
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(mCpuInfoRecords, nullptr);
  size_t heads = 0;
  for (const auto& l : m.firmware().Get<sim::fw::PlatformProtocols>().debug_lines())
    if (l.mask == kDebugChannelPstate && l.text == "  F17RnGetPstateFrequency - P0\n") ++heads;
  EXPECT_EQ(heads, 2u) << "at the figures' step and again at the end";
  EXPECT_EQ(mPstateFrequencyMhz, 3600u);
}

// The three protocols on one new handle, the processor-information one
// third, answering with the records.
TEST(SequenceProtocols, ProcessorInformationBesideTheOtherTwo) {
  BootedMachine m(BoardJson({0, 1}, 1, 0x17));
  VOID* onHandle = nullptr;
  VOID* located = nullptr;
  CPU_INFO_RECORD* last = nullptr;
  EFI_STATUS lookup = 1;
  auto run = m.Boot([&](Booted& b) {
    b.st->BootServices->HandleProtocol(mCpuDriverHandle, &CPU_INFO_PROTOCOL_GUID, &onHandle);
    b.st->BootServices->LocateProtocol(&CPU_INFO_PROTOCOL_GUID, nullptr, &located);
    auto* info = static_cast<CPU_INFO_PROTOCOL*>(located);
    if (info != nullptr) lookup = info->GetCpuInfo(info, 1, &last);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(onHandle, &mCpuInfo);
  EXPECT_EQ(located, &mCpuInfo);
  EXPECT_EQ(lookup, EFI_SUCCESS);
  EXPECT_EQ(last, mCpuInfoRecords + 1);
}

}  // namespace
