// The P-state figures of both families: the family-17h routine's
// frequency, voltage and power with its debug lines and stop codes, the
// family-15h frequency and both voltage formulas, the hardware P-state
// test, and the arithmetic the fatal stop's clock shares.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpuinfo/pstate_figures.h"
#include "cpuinfo/pstate_registers.h"
#include "cpuinfo/pstate_voltage.h"
#include "lib/diagnostics.h"
#include "lib/pstate_clock.h"
#include "platform/msr.h"
#include "tests/cpuinfo/pstate_rig.h"

namespace {

using pstate_test::PstateRig;
using Strings = std::vector<std::string>;
using Codes = std::vector<uint32_t>;

// Fields left out stay zero, so a row giving just FID and DID expects the VID 0 voltage, 1,550,000
// uV, and power 0. The enable bit is on by default because a disabled P0 yields no figures at all.
constexpr uint64_t Pstate17h(uint32_t fid, uint32_t did, uint32_t vid = 0, uint32_t iddValue = 0,
                             uint32_t iddDiv = 0, bool enabled = true) {
  return msr::PstateDefinition17h()
      .set_pstate_enabled(enabled)
      .set_cpu_fid(fid)
      .set_cpu_did(did)
      .set_cpu_vid(vid)
      .set_idd_value(iddValue)
      .set_idd_div(iddDiv)
      .value();
}

constexpr char kHeadLine[] = "  F17RnGetPstateFrequency - P0\n";
// FID and DID appear in decimal and exactly as the register holds them: 0x90 shows as 144, and a
// DID that was forced to div 1 still shows its own number next to the forced frequency.
std::string FrequencyLine(uint32_t mhz, uint32_t fid, uint32_t did) {
  return "    FrequencyInMHz=" + std::to_string(mhz) + ", CpuFid=" + std::to_string(fid) +
         ", CpuDfsId=" + std::to_string(did) + "\n";
}
// In the expected order this line sits between the head line and the frequency line, since the
// divisor is judged before the frequency is reported.
std::string UndefinedLine(uint32_t did) {
  return "    Undefined CpuDfsId " + std::to_string(did) + " used. Force it to div 1.\n";
}

struct F17Case {
  const char* name;
  uint64_t pstate0;
  uint64_t mhz;
  // Microvolts, falling from 1,550,000 by 6,250 for each VID step: VID 88 gives 1,550,000 -
  // 550,000 = 1,000,000. VID 247 gives the last step, 6,250, and the listed VIDs above it give 0.
  uint64_t uv;
  // One tenth of the microvolts times the IDD value, divided by 100, 1,000 or 10,000 for an IDD
  // divider of 0, 1 or 2. Each division truncates.
  uint64_t power;
  // Compared as a whole vector, so the order and number of the lines matter as well as their text;
  // the same holds for the stop codes.
  Strings lines;
  Codes stops;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure would print the parameter as raw bytes.
void PrintTo(const F17Case& c, std::ostream* os) {
  *os << c.name;
}

class Family17hFigures : public ::testing::TestWithParam<F17Case> {};

// The run must complete even in rows that expect a stop code: a stop is recorded and the routine
// carries on to its fallback figure, so figures and codes can be checked together.
TEST_P(Family17hFigures, FrequencyVoltagePowerLinesAndStops) {
  const F17Case& c = GetParam();
  PstateRig rig(0x17);
  rig.bsp().msrs.Define(msr::PstateDefinition17h::kBase, c.pstate0);
  // Starting at 1 makes an expected 0 meaningful: rows such as DID 0, VID 248 or IDD divider 3
  // pass only if the routine really stores the zero.
  uint64_t mhz = 1, uv = 1, power = 1;
  bool enabled = false;
  auto run = rig.Run([&] { enabled = F17RnGetPstateFrequency(&mhz, &uv, &power); });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(mhz, c.mhz);
  EXPECT_EQ(uv, c.uv);
  EXPECT_EQ(power, c.power);
  EXPECT_EQ(rig.DebugLines(kDebugChannelPstate), c.lines);
  EXPECT_EQ(rig.StopCodes(), c.stops);
}

// The frequency is 200 x FID / DID, truncated: 28,800 / 27 = 1,066 and 28,800 / 26 = 1,107. An
// undefined DID counts as 8, which is div 1, so FID 150 with DID 62 gives 30,000 / 8 = 3,750. The
// two divisor checks are separate: DID 27 is odd above 26 and gets code 0x300E0159 but still
// divides, DID 62 gets 0x300E0167 and is forced, and DID 61 gets both codes in that order. DID 0
// gives 0 MHz with no stop.
INSTANTIATE_TEST_SUITE_P(
    Pstate0, Family17hFigures,
    ::testing::Values(
        F17Case{"fid_90h_did_8_is_3600",
                Pstate17h(0x90, 8),
                3600,
                1'550'000,
                0,
                {kHeadLine, FrequencyLine(3600, 144, 8)},
                {}},
        F17Case{
            "did_0_is_0_mhz", Pstate17h(0x90, 0), 0, 1'550'000, 0, {kHeadLine, FrequencyLine(0, 144, 0)}, {}},
        F17Case{"did_5_undefined_stops_then_div_1",
                Pstate17h(0x90, 5),
                3600,
                1'550'000,
                0,
                {kHeadLine, UndefinedLine(5), FrequencyLine(3600, 144, 5)},
                {0x300E0167}},
        F17Case{"did_27_odd_stops_then_divides",
                Pstate17h(0x90, 27),
                1066,
                1'550'000,
                0,
                {kHeadLine, FrequencyLine(1066, 144, 27)},
                {0x300E0159}},
        // Even above 26 is defined; odd at 26 or below is too.
        F17Case{"did_26_even_divides",
                Pstate17h(0x90, 26),
                1107,
                1'550'000,
                0,
                {kHeadLine, FrequencyLine(1107, 144, 26)},
                {}},
        F17Case{"did_9_odd_below_27_divides",
                Pstate17h(0x90, 9),
                3200,
                1'550'000,
                0,
                {kHeadLine, FrequencyLine(3200, 144, 9)},
                {}},
        F17Case{"did_61_odd_and_undefined_both_stops",
                Pstate17h(0x90, 61),
                3600,
                1'550'000,
                0,
                {kHeadLine, UndefinedLine(61), FrequencyLine(3600, 144, 61)},
                {0x300E0159, 0x300E0167}},
        F17Case{"did_60_divides",
                Pstate17h(150, 60),
                500,
                1'550'000,
                0,
                {kHeadLine, FrequencyLine(500, 150, 60)},
                {}},
        F17Case{"did_62_even_undefined",
                Pstate17h(150, 62),
                3750,
                1'550'000,
                0,
                {kHeadLine, UndefinedLine(62), FrequencyLine(3750, 150, 62)},
                {0x300E0167}},
        // VID 88: 1,000,000 uV; B = 100,000 x 100 = 10,000,000.
        F17Case{"vid_88_idd_100_div_1",
                Pstate17h(0x90, 8, 0x58, 100, 1),
                3600,
                1'000'000,
                10'000,
                {kHeadLine, FrequencyLine(3600, 144, 8)},
                {}},
        F17Case{"vid_88_idd_100_div_0",
                Pstate17h(0x90, 8, 0x58, 100, 0),
                3600,
                1'000'000,
                100'000,
                {kHeadLine, FrequencyLine(3600, 144, 8)},
                {}},
        F17Case{"vid_88_idd_100_div_2",
                Pstate17h(0x90, 8, 0x58, 100, 2),
                3600,
                1'000'000,
                1'000,
                {kHeadLine, FrequencyLine(3600, 144, 8)},
                {}},
        F17Case{"idd_div_3_stops_power_0",
                Pstate17h(0x90, 8, 0x58, 100, 3),
                3600,
                1'000'000,
                0,
                {kHeadLine, FrequencyLine(3600, 144, 8)},
                {0x300E0195}},
        // The voltage divided by 10 before the product: 625 x 255 / 100.
        F17Case{"vid_247_idd_255_div_0",
                Pstate17h(0x90, 8, 247, 255, 0),
                3600,
                6250,
                1593,
                {kHeadLine, FrequencyLine(3600, 144, 8)},
                {}},
        F17Case{"vid_248_is_0",
                Pstate17h(0x90, 8, 248, 100, 0),
                3600,
                0,
                0,
                {kHeadLine, FrequencyLine(3600, 144, 8)},
                {}},
        F17Case{"vid_255_is_0",
                Pstate17h(0x90, 8, 255),
                3600,
                0,
                0,
                {kHeadLine, FrequencyLine(3600, 144, 8)},
                {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST, so it runs as Family17hFigures.*, while the parameterized rows run as
// Pstate0/Family17hFigures.*; a filter for one does not select the other.
TEST(Family17hFigures, DisabledPstate0LeavesTheOutputsWithoutLineOrStop) {
  PstateRig rig(0x17);
  // DID 5 and IDD divider 3 would each raise a stop code on an enabled state, so an empty code
  // list shows that the enable bit is tested before any field is judged.
  rig.bsp().msrs.Define(msr::PstateDefinition17h::kBase, Pstate17h(0x90, 5, 0, 0, 3, false));
  // Three distinct nonzero values, so a cleared output or a swapped one would show.
  uint64_t mhz = 7, uv = 8, power = 9;
  bool enabled = true;
  auto run = rig.Run([&] { enabled = F17RnGetPstateFrequency(&mhz, &uv, &power); });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(mhz, 7u);
  EXPECT_EQ(uv, 8u);
  EXPECT_EQ(power, 9u);
  EXPECT_TRUE(rig.DebugLines(kDebugChannelPstate).empty());
  EXPECT_TRUE(rig.StopCodes().empty());
}

// The fatal stop's clock shares the arithmetic but never stops: the same
// undefined divisor gives the same clock there with no code shown.
TEST(Family17hFigures, TheFatalStopClockAgreesWithoutStopping) {
  PstateRig rig(0x17);
  rig.bsp().msrs.Define(msr::PstateDefinition17h::kBase, Pstate17h(0x90, 5));
  // The other P-states are zero and therefore disabled, which leaves P0 as the one state that can
  // supply a clock.
  for (uint32_t n = 1; n < msr::kPstateCount; ++n)
    rig.bsp().msrs.Define(msr::PstateDefinition17h::kBase + n, 0);
  uint64_t hz = 0;
  auto run = rig.Run([&] { hz = GetCpuFrequencyHz(); });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(hz, 3'600'000'000u);
  EXPECT_TRUE(rig.StopCodes().empty());
}

// Both columns are whole millivolts, with the half millivolt of a 12.5 mV step cut off.
struct VoltageCase {
  uint32_t vid;
  uint32_t parallelMv;
  uint32_t serialMv;
};

// The serial formula is 1,550 - 12.5 x VID: VID 1 gives 1,537.5, cut to 1,537, and the listed VIDs
// from 124 up give 0. The parallel formula takes VIDs below 62 in pairs of 25 mV, so VID 61 counts
// as 60 and gives 800. From 62 on it also moves by 12.5 mV: VID 63 gives 762, where pairing would
// give 775. It stops falling at 375, reached at VID 94.
TEST(Family15hVoltage, BothFormulasAtTheirListedVids) {
  const VoltageCase cases[] = {
      {0, 1550, 1550}, {1, 1550, 1537}, {2, 1525, 1525}, {44, 1000, 1000}, {61, 800, 787},
      {62, 775, 775},  {63, 762, 762},  {64, 750, 750},  {93, 387, 387},   {94, 375, 375},
      {124, 375, 0},   {125, 375, 0},   {127, 375, 0},
  };
  for (const VoltageCase& c : cases) {
    EXPECT_EQ(pstate::Family15hParallelMv(c.vid), c.parallelMv) << "VID " << c.vid;
    EXPECT_EQ(pstate::Family15hSerialMv(c.vid), c.serialMv) << "VID " << c.vid;
  }
}

struct F15Case {
  const char* name;
  // Number of boosted states, which is also the index of the P-state register to be read. It must
  // stay below kPstateCount, or no register would receive the row's values.
  uint32_t boosted;
  uint32_t fid, did, vid;
  bool parallel;
  uint64_t mhz;
  uint32_t mv;
};
void PrintTo(const F15Case& c, std::ostream* os) {
  *os << c.name;
}

class Family15hFigures : public ::testing::TestWithParam<F15Case> {};

// The register read is the first non-boosted P-state; the others hold a
// different value, so a wrong register shows.
TEST_P(Family15hFigures, FromTheFirstNonBoostedPstate) {
  const F15Case& c = GetParam();
  PstateRig rig(0x15);
  for (uint32_t n = 0; n < msr::kPstateCount; ++n) {
    // The filler decodes to (63 + 16) x 100 = 7,900 MHz, which no row expects, so reading a
    // neighbouring register fails on the frequency.
    const uint64_t value =
        n == c.boosted
            ? msr::PstateDefinition15h().set_cpu_fid(c.fid).set_cpu_did(c.did).set_cpu_vid(c.vid).value()
            : msr::PstateDefinition15h().set_cpu_fid(63).set_cpu_did(0).set_cpu_vid(127).value();
    rig.bsp().msrs.Define(msr::PstateDefinition15h::kBase + n, value);
  }
  // Every bit except bit 8 is forced on, leaving that one to the case. Code that tests a different
  // bit would take the parallel formula even in the serial rows.
  rig.machine.devices().pci.Set(
      chipset::VoltageInterface::kLocation, chipset::VoltageInterface::kOffset,
      chipset::VoltageInterface().set_parallel_vid(c.parallel).value() | 0xFFFFFEFFu);
  uint64_t mhz = 0;
  uint32_t mv = 0;
  auto run = rig.Run([&] { GetFamily15hPstateFigures(c.boosted, &mhz, &mv); });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(mhz, c.mhz);
  EXPECT_EQ(mv, c.mv);
  EXPECT_TRUE(rig.StopCodes().empty());
}

// The frequency is 100 x (FID + 16) / 2^DID, truncated: FID 63 with DID 7 gives 7,900 / 128 = 61.
// That row also tells the voltage formulas apart, as VID 125 is 0 mV serial but 375 mV parallel;
// the VIDs of the other rows give the same figure either way.
INSTANTIATE_TEST_SUITE_P(
    Registers, Family15hFigures,
    ::testing::Values(F15Case{"fid_16_did_1_serial_vid_44", 0, 16, 1, 44, false, 1600, 1000},
                      F15Case{"two_boosted_parallel_vid_63", 2, 16, 1, 63, true, 1600, 762},
                      F15Case{"seven_boosted_did_0", 7, 20, 0, 0, true, 3600, 1550},
                      F15Case{"divisor_128", 1, 63, 7, 125, false, 61, 0},
                      F15Case{"parallel_vid_94", 3, 0, 2, 94, true, 400, 375}),
    [](const auto& info) { return std::string(info.param.name); });

struct HardwarePstateCase {
  const char* name;
  uint32_t highestExtended;
  uint32_t powerEdx;
  bool expected;
};

TEST(HardwarePstates, FromTheExtendedLeafWhenItExists) {
  // Bit 7 of EDX is the answer, and 0x7F sets every bit below it to catch a wrong mask. In the
  // last row the bit is set but the highest extended leaf is one short of 0x80000007, so the bit
  // must be ignored.
  const HardwarePstateCase cases[] = {
      {"leaf_present_bit_set", 0x80000007, 0x80, true},
      {"leaf_present_bit_clear", 0x80000008, 0x7F, false},
      {"leaf_absent_bit_set", 0x80000006, 0x80, false},
  };
  for (const HardwarePstateCase& c : cases) {
    PstateRig rig(0x17);
    rig.bsp().cpuid.Set(cpuid::kExtendedMaxFunction, {c.highestExtended, 0, 0, 0});
    rig.bsp().cpuid.Set(cpuid::kPowerManagement, {0, 0, 0, c.powerEdx});
    // Starts as the wrong answer, so a routine that never delivers a result cannot pass.
    bool answer = !c.expected;
    auto run = rig.Run([&] { answer = HasHardwarePstates(); });
    ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << c.name;
    EXPECT_EQ(answer, c.expected) << c.name;
  }
}

// The boosted-state count: NB_CFG's extended-configuration bit is on for
// the configuration read (the register lies above 0xFF) and NB_CFG is
// written back as it was, whether or not the bit had to be set.
TEST(BoostStateCount, ReadWithTheExtendedConfigurationBitAndNbCfgPutBack) {
  constexpr uint64_t kBit46 = msr::NbCfg().set_enable_cf8_extended_config(true).value();
  struct {
    const char* name;
    uint64_t nbCfg;
    // The exact writes in order. A clear bit needs two, set and restore; a bit already on gets one
    // write of the unchanged value and no second one, so it is never switched off.
    std::vector<uint64_t> writes;
  } const cases[] = {
      {"bit_clear_set_then_restored", 0x1234, {0x1234 | kBit46, 0x1234}},
      {"bit_set_written_once_never_cleared", 0x1234 | kBit46, {0x1234 | kBit46}},
  };
  for (const auto& c : cases) {
    PstateRig rig(0x15);
    rig.bsp().msrs.Define(msr::NbCfg::kNumber, c.nbCfg);
    std::vector<uint64_t> writes;
    // Recording each write is what exposes the middle of the sequence; the value left at the end
    // would look the same if the bit had never been set.
    rig.bsp().msrs.SetWriteHook(msr::NbCfg::kNumber, [&](uint64_t, uint64_t written) {
      writes.push_back(written);
      return written;
    });
    // The mask leaves bits 2 to 4 clear for the count and sets the rest. A count of 5 makes the
    // low byte 0xE3 | 0x14 = 0xF7, so a missing shift or mask cannot yield 5.
    rig.machine.devices().pci.Set(chipset::BoostControl::kLocation, chipset::BoostControl::kOffset,
                                  chipset::BoostControl().set_num_boost_states(5).value() | 0xFFFFFFE3u);
    uint8_t count = 0;
    // The simulated ports reach offset 15Ch only with the bit on: without
    // it the count would come from another register.
    auto run = rig.Run([&] { count = ReadBoostStateCount(); });
    ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << c.name;
    EXPECT_EQ(count, 5u) << c.name;
    EXPECT_EQ(writes, c.writes) << c.name;
    EXPECT_EQ(rig.bsp().msrs.Peek(msr::NbCfg::kNumber), c.nbCfg) << c.name;
  }
}

// The shared clock arithmetic at its edges.
TEST(PstateClock, BothFamiliesAtTheirDivisorEdges) {
  // FID 0 with DID 0 still gives 1,600 MHz, because 16 is added to the FID before the
  // multiplication by 100.
  EXPECT_EQ(pstate::Family15hMhz(16, 1), 1600u);
  EXPECT_EQ(pstate::Family15hMhz(63, 7), 61u);
  EXPECT_EQ(pstate::Family15hMhz(0, 0), 1600u);
  // DID 0 counts as defined although its clock is 0 MHz, so callers cannot take a zero clock as
  // the sign of an undefined divisor. DIDs 7, 61 and 63 are undefined yet still return the div 1
  // clock, such as 150 x 25 = 3,750.
  struct {
    uint32_t fid, did, mhz;
    bool defined;
  } const cases[] = {{144, 0, 0, true},    {144, 7, 3600, false},  {144, 8, 3600, true},
                     {150, 60, 500, true}, {150, 61, 3750, false}, {144, 63, 3600, false}};
  for (const auto& c : cases) {
    const pstate::Family17hClock clock = pstate::Family17hMhz(c.fid, c.did);
    EXPECT_EQ(clock.mhz, c.mhz) << c.fid << "/" << c.did;
    EXPECT_EQ(clock.divisorDefined, c.defined) << c.fid << "/" << c.did;
  }
}

}  // namespace
