// The per-processor counts the report shows: INITs and start-up IPIs
// received and accepted (a silent processor receives but accepts none;
// only the first start-up IPI after INIT is accepted), restarts (accepted
// start-ups after the first), and parkings (the park primitive's halt loop
// reaching its HLT; other halts are no parking).
#include <gtest/gtest.h>

#include "machine_fixtures.h"
#include "mp/ap_code.h"
#include "test_startup.h"

namespace {

using namespace testing_support;

TEST(ProcessorCounts, InitsStartupsAndRestartsPerProcessor) {
  constexpr int kRounds = 3;
  sim::MachineConfig config = Processors({0, 1, 2});
  config.processors[2].answers = false;
  sim::Machine machine(config);
  auto result = machine.Run([&] {
    cpu::CopyToPhysical(kStartupPage, kCountAndHalt, sizeof kCountAndHalt);
    cpu::WritePhysical32(kCounter, 0);
    for (int round = 1; round <= kRounds; ++round) {
      SendInit();
      SendStartup(kStartupVector);
      SendStartup(kStartupVector);
      while (cpu::ReadPhysical8(kCounter) < round) cpu::Pause();
    }
    // An INIT de-assert is no INIT.
    namespace ap = chipset::apic;
    ap::IcrLow()
        .set_delivery_mode(ap::kDeliveryInit)
        .set_level_trigger(true)
        .set_shorthand(ap::kShorthandAllExcludingSelf)
        .Write();
  });
  ASSERT_EQ(result.end, sim::RunEnd::kCompleted) << result.waits;
  struct Expected {
    uint32_t initsReceived, initsAccepted, sipisReceived, sipisAccepted, restarts;
  };
  const Expected expected[] = {
      {0, 0, 0, 0, 0},                                        // the sender
      {kRounds, kRounds, 2 * kRounds, kRounds, kRounds - 1},  // answers
      {kRounds, 0, 2 * kRounds, 0, 0},                        // never answers
  };
  for (int i = 0; i < machine.processor_count(); ++i) {
    const sim::ProcessorCounts& c = machine.processor(i).counts;
    EXPECT_EQ(c.initsReceived, expected[i].initsReceived) << "cpu" << i;
    EXPECT_EQ(c.initsAccepted, expected[i].initsAccepted) << "cpu" << i;
    EXPECT_EQ(c.sipisReceived, expected[i].sipisReceived) << "cpu" << i;
    EXPECT_EQ(c.sipisAccepted, expected[i].sipisAccepted) << "cpu" << i;
    EXPECT_EQ(c.restarts, expected[i].restarts) << "cpu" << i;
    EXPECT_EQ(c.parkings, 0u) << "cpu" << i << ": a halt outside the park primitive";
  }
  EXPECT_EQ(machine.processor(1).counts.emulatedInstructions, kRounds * 2u) << "lock inc, hlt per start";
}

struct ParkCase {
  const char* name;
  bool throughThePrimitive;
  int times;  // started (INIT, start-up IPI) and halted
};

class Parking : public ::testing::TestWithParam<ParkCase> {};

constinit volatile uint32_t gHalting = 0;
constinit bool gThroughThePrimitive = false;

// The started AP's native code: halts through the park primitive or directly.
extern "C" EFIAPI uint64_t HaltingTarget(uint64_t, uint64_t) {
  cpu::LockedIncrement32(&gHalting);
  if (gThroughThePrimitive) cpu::ParkInHaltLoop(emu_test::AddressOf(ApHaltLoop));
  cpu::DisableInterruptsAndHaltForever();
}

TEST_P(Parking, CountsTheHaltLoopsHltOnly) {
  const ParkCase& c = GetParam();
  sim::Machine machine(Processors({0, 1}));
  gHalting = 0;
  gThroughThePrimitive = c.throughThePrimitive;
  machine.RegisterNative(emu_test::AddressOf(&HaltingTarget),
                         [](const sim::NativeCall& call) { return HaltingTarget(call.rcx, call.rdx); });
  auto result = machine.Run([&] {
    CopyTestTrampoline(emu_test::AddressOf(TestLongModeEntry), emu_test::AddressOf(&HaltingTarget));
    for (int i = 1; i <= c.times; ++i) {
      StartOthers();
      while (cpu::SharedLoad32(&gHalting) < static_cast<uint32_t>(i)) cpu::Pause();
      sim::Machine::Current().Delay(10);
    }
  });
  ASSERT_EQ(result.end, sim::RunEnd::kCompleted) << result.waits;
  const sim::Processor& ap = machine.processor(1);
  EXPECT_EQ(ap.state, sim::RunState::kHalted);
  EXPECT_EQ(ap.counts.parkings, c.throughThePrimitive ? static_cast<uint32_t>(c.times) : 0u);
  EXPECT_EQ(ap.counts.restarts, static_cast<uint32_t>(c.times - 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, Parking,
                         ::testing::Values(ParkCase{"halt_loop_once", true, 1},
                                           ParkCase{"halt_loop_after_init", true, 2},
                                           ParkCase{"plain_halt", false, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
