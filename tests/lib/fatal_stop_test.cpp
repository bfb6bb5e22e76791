// The fatal stop: on a processor that answers "physical" it shows the code
// and then scrolls it framed by 0xDEAD on port 0x80, each step held for
// 2.5 s of the processor's clock, until the board ends the run; on a
// simulated processor it writes the two ports and returns. And the clock it
// times itself with, from the P-state registers of either family.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "lib/diagnostics.h"
#include "platform/boost_state_count.h"
#include "platform/msr.h"
#include "platform/processor_family.h"
#include "sim/devices/board_devices.h"
#include "sim/scenario/fatal_stop_watch.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace {

using testing_support::Processors;

constexpr uint64_t kPstateEnabled = uint64_t{1} << 63;
// Family 17h P-state value with FID and DID (DID in eighths).
constexpr uint64_t Pstate17h(uint64_t fid, uint64_t did, bool enabled = true) {
  return (enabled ? kPstateEnabled : 0) | (did << 8) | fid;
}
constexpr uint32_t kFamily17hSignature = 0x00800F11;
constexpr uint32_t kFamily15hModel60Signature = 0x00660F01;

// One family-17h processor whose TSC runs at 3.6 GHz.
sim::MachineConfig Family17h() {
  sim::MachineConfig config = Processors({0});
  config.timing.tscHz = 3'600'000'000;
  return config;
}

void DefineFamily17h(sim::Processor& p, const std::vector<uint64_t>& pstates, uint16_t simulatedAnswer) {
  p.cpuid.Set(family::kCpuidExtendedSignature, {kFamily17hSignature, 0, 0, 0});
  p.cpuid.SetSimulatedProcessorAnswer(simulatedAnswer);
  for (uint32_t n = 0; n < msr::kPstateCount; ++n) {
    p.msrs.Define(msr::PstateDefinition17h::kBase + n, n < pstates.size() ? pstates[n] : 0);
  }
}

struct DisplayCase {
  const char* name;
  uint64_t pstate0;  // the clock GetCpuFrequencyHz finds
  uint64_t wTicks;   // the hold it gives: clock x 2.5 s
};

constexpr uint32_t kCode = 0x00090950;
constexpr uint32_t kCycle[] = {0x500000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD0009, 0xAD000909, 0x00090950};
// Besides the TSC wait, a step costs its port write and the clock's MSR and
// CPUID reads: at most 2 us of virtual time.
constexpr uint64_t kStepOverheadPs = 2'000'000;

class FatalStopDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(FatalStopDisplay, PhysicalProcessorScrollsTheCodeEachStepHeldForW) {
  const DisplayCase& c = GetParam();
  sim::MachineConfig config = Family17h();
  config.fatalStopDisplayCycles = 2;
  sim::Machine machine(config);
  sim::scenario::WatchForFatalStop(machine);
  DefineFamily17h(machine.bsp(), {c.pstate0}, 0);
  bool returned = false;
  auto run = machine.Run([&] { returned = !FatalStop(kCode); });
  ASSERT_EQ(run.end, sim::RunEnd::kFatalStop) << run.waits;
  EXPECT_FALSE(returned);
  ASSERT_TRUE(run.fatalStopCode.has_value());
  EXPECT_EQ(*run.fatalStopCode, kCode);

  const auto& log = machine.devices().post.log();
  constexpr size_t kSteps = 2 * std::size(kCycle);
  ASSERT_GE(log.size(), 3u + kSteps);
  EXPECT_EQ(log[0].port, chipset::port::kPostCodeSecondary);
  EXPECT_EQ(log[0].width, 2u);
  EXPECT_EQ(log[0].value, kFatalStopMarker);
  EXPECT_EQ(log[1].port, chipset::port::kPostCode);
  EXPECT_EQ(log[1].value, kCode);
  const auto ticks = [&](uint64_t ps) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ps) * config.timing.tscHz /
                                 1'000'000'000'000ULL);
  };
  for (size_t i = 0; i < kSteps; ++i) {
    const auto& step = log[2 + i];
    EXPECT_EQ(step.port, chipset::port::kPostCode);
    EXPECT_EQ(step.width, 4u);
    EXPECT_EQ(step.value, kCycle[i % std::size(kCycle)]) << "step " << i;
    const uint64_t hold = ticks(log[3 + i].timePs - step.timePs);
    // W < hold <= W + the TSC-polling bound (1/8 of the wait) + the step's own cost.
    EXPECT_GT(hold, c.wTicks) << "step " << i;
    EXPECT_LE(hold, c.wTicks + c.wTicks / 8 + ticks(kStepOverheadPs)) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Clocks, FatalStopDisplay,
                         ::testing::Values(DisplayCase{"mhz_3600", Pstate17h(144, 8), 9'000'000'000},
                                           DisplayCase{"none_enabled_256_hz", Pstate17h(144, 8, false), 640},
                                           DisplayCase{"zero", Pstate17h(144, 0), 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FatalStop, SimulatedProcessorWritesTheTwoPortsAndReturns) {
  sim::Machine machine(Family17h());
  DefineFamily17h(machine.bsp(), {Pstate17h(144, 8)}, 1);
  bool stop = true;
  bool stopTrue = false;
  auto run = machine.Run([&] {
    stop = FatalStop(0x00070186);
    stopTrue = FatalStopTrue(0x00070189);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_FALSE(stop);
  EXPECT_TRUE(stopTrue);
  const auto& log = machine.devices().post.log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].value, kFatalStopMarker);
  EXPECT_EQ(log[1].value, 0x00070186u);
  EXPECT_EQ(log[3].value, 0x00070189u);
}

struct FrequencyCase {
  const char* name;
  std::vector<uint64_t> pstates;
  uint64_t expectedHz;
};

class Family17hFrequency : public ::testing::TestWithParam<FrequencyCase> {};

TEST_P(Family17hFrequency, FromTheFirstEnabledPstate) {
  const FrequencyCase& c = GetParam();
  sim::Machine machine(Family17h());
  DefineFamily17h(machine.bsp(), c.pstates, 1);
  uint64_t hz = 1;
  auto run = machine.Run([&] { hz = GetCpuFrequencyHz(); });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(hz, c.expectedHz);
}

INSTANTIATE_TEST_SUITE_P(Pstates, Family17hFrequency,
                         ::testing::Values(FrequencyCase{"p0", {Pstate17h(144, 8)}, 3'600'000'000},
                                           FrequencyCase{"p2_after_two_disabled",
                                                         {Pstate17h(144, 8, false), Pstate17h(100, 8, false),
                                                          Pstate17h(88, 10)},
                                                         1'760'000'000},
                                           FrequencyCase{"none_enabled", {Pstate17h(144, 8, false)}, 256},
                                           FrequencyCase{"did_zero", {Pstate17h(144, 0)}, 0},
                                           FrequencyCase{"did_below_8", {Pstate17h(40, 7)}, 1'000'000'000},
                                           // The divisor's bound: 60 still divides, 61 no longer.
                                           FrequencyCase{"did_60", {Pstate17h(150, 60)}, 500'000'000},
                                           FrequencyCase{"did_61", {Pstate17h(150, 61)}, 3'750'000'000},
                                           FrequencyCase{"did_above_60", {Pstate17h(40, 61)}, 1'000'000'000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Family15hCase {
  const char* name;
  uint32_t current;     // the status register's P-state, after the boosted ones
  uint32_t boosted;     // the boosted-state count
  uint32_t definition;  // the definition register the clock is read from
};

void PrintTo(const Family15hCase& c, std::ostream* os) {
  *os << c.name;
}

class Family15hFrequency : public ::testing::TestWithParam<Family15hCase> {};

// The current P-state is counted after the boosted ones. Past the last
// definition register (current + boosted above 7) the last one is read:
// the routine runs inside a fatal stop, where a read of a register the
// processor does not implement would fault. Only the eight definition
// registers exist on the board.
TEST_P(Family15hFrequency, CurrentPstateCountedAfterTheBoostedOnes) {
  const Family15hCase& c = GetParam();
  sim::MachineConfig config = Processors({0});
  config.family = 0x15;
  sim::Machine machine(config);
  sim::Processor& p = machine.bsp();
  p.cpuid.Set(family::kCpuidExtendedSignature, {kFamily15hModel60Signature, 0, 0, 0});
  p.cpuid.SetSimulatedProcessorAnswer(1);
  p.msrs.Define(msr::NbCfg::kNumber, 0);
  p.msrs.Define(msr::PstateStatus::kNumber, c.current);
  for (uint32_t n = 0; n < msr::kPstateCount; ++n) p.msrs.Define(msr::PstateDefinition15h::kBase + n, 0);
  machine.devices().pci.Set(chipset::BoostControl::kLocation, chipset::BoostControl::kOffset,
                            chipset::BoostControl().set_num_boost_states(c.boosted).value());
  // FID 20, DID 1: (20 + 16) x 100 / 2 = 1800 MHz.
  p.msrs.Poke(msr::PstateDefinition15h::kBase + c.definition,
              msr::PstateDefinition15h().set_cpu_fid(20).set_cpu_did(1).value());
  uint64_t hz = 0;
  auto run = machine.Run([&] { hz = GetCpuFrequencyHz(); });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "");
  EXPECT_EQ(hz, 1'800'000'000u);
  EXPECT_EQ(p.msrs.Peek(msr::NbCfg::kNumber).value_or(1), 0u) << "NB_CFG is put back";
}

INSTANTIATE_TEST_SUITE_P(Pstates, Family15hFrequency,
                         ::testing::Values(Family15hCase{"p1_after_two_boosted", 1, 2, 3},
                                           Family15hCase{"p0_after_seven_boosted", 0, 7, 7},
                                           Family15hCase{"p3_after_six_boosted", 3, 6, 7},
                                           Family15hCase{"p7_after_seven_boosted", 7, 7, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
