// The CPU architectural protocol's members on the simulated board:
// RegisterInterruptHandler's answers, the timer (the period measured once,
// over a 3 ms stall at TPL_HIGH_LEVEL, on 3.0 and 2.0 GHz counters and on a
// counter too slow to tick), the interrupt flag, FlushDataCache,
// the instance's counts (its SetMemoryAttributes is the MTRR layer's, which
// tests/mtrr/ covers through the installed protocol), and Init's reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interrupts/cpu_arch.h"
#include "interrupts/default_exception_handler.h"
#include "platform/chipset.h"
#include "platform/efi/event.h"
#include "sim/devices/board_devices.h"
#include "tests/interrupts/idt_platform.h"

namespace interrupts_test {
namespace {

// Calls the members of mCpuArch, mostly from code running inside machine.Run, and copies the
// answers into locals that the assertions read once the run has ended. Tests that need a board
// build an IdtPlatform first, because its constructor points the driver's firmware tables at that
// board. The timer tests also swap the firmware's Stall entry for CountingStall, which records
// into file-level variables and then forwards the call. The two empty handlers serve only as
// distinct addresses to find in the handler table.
EFIAPI void HandlerA(EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT) {}
EFIAPI void HandlerB(EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT) {}

// One RegisterInterruptHandler call of a sequence and its answer.
struct Registration {
  // Signed, so a sequence can probe both sides of the range 0 to 255, with -1 as well as 256.
  EFI_EXCEPTION_TYPE vector;
  EFI_CPU_INTERRUPT_HANDLER handler;
  EFI_STATUS expected;
};
struct RegistrationCase {
  const char* name;
  std::vector<Registration> calls;
  // Must itself lie within 0 to 255, since it indexes the table directly; the cases that call with
  // 256 and -1 therefore look at 255 and 0.
  EFI_EXCEPTION_TYPE vector;               // the slot checked afterwards
  EFI_CPU_INTERRUPT_HANDLER finalHandler;  // what it holds then
};

class RegisterInterruptHandlerTable : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(RegisterInterruptHandlerTable, AnswersAndTheSlotAfterwards) {
  const RegistrationCase& c = GetParam();
  IdtPlatform platform;
  std::vector<EFI_STATUS> statuses;
  platform.machine.Run([&] {
    // Creates the handler table; without it every registration would answer EFI_NOT_READY. It also
    // fills vectors 0 to 19 with the default handler, so 13 starts out taken and 20 starts out
    // empty.
    InitializeIdt();
    for (const Registration& r : c.calls) {
      statuses.push_back(mCpuArch.RegisterInterruptHandler(&mCpuArch, r.vector, r.handler));
    }
  });
  // The loop below covers only the answers collected, so a run that ended early would otherwise
  // pass with calls missing.
  ASSERT_EQ(statuses.size(), c.calls.size());
  for (size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], c.calls[i].expected) << "call " << i;
  EXPECT_EQ(mInterruptHandlers[c.vector], c.finalHandler);
}

// A handler is accepted only into an empty slot, and null only clears an occupied one. For vector
// 40: HandlerA is stored, null clears it, a second null finds nothing and is invalid, and HandlerB
// then fits. Vector 13 needs the same null call first to remove the default handler.
INSTANTIATE_TEST_SUITE_P(
    Calls, RegisterInterruptHandlerTable,
    ::testing::Values(
        RegistrationCase{"vector_256_unsupported", {{256, HandlerA, EFI_UNSUPPORTED}}, 255, nullptr},
        RegistrationCase{
            "vector_minus_1_unsupported", {{-1, HandlerA, EFI_UNSUPPORTED}}, 0, DefaultExceptionHandler},
        RegistrationCase{"vector_255_accepted", {{255, HandlerA, EFI_SUCCESS}}, 255, HandlerA},
        RegistrationCase{"second_handler_already_started",
                         {{40, HandlerA, EFI_SUCCESS}, {40, HandlerB, EFI_ALREADY_STARTED}},
                         40,
                         HandlerA},
        RegistrationCase{"null_unregisters_then_invalid",
                         {{40, HandlerA, EFI_SUCCESS},
                          {40, nullptr, EFI_SUCCESS},
                          {40, nullptr, EFI_INVALID_PARAMETER},
                          {40, HandlerB, EFI_SUCCESS}},
                         40,
                         HandlerB},
        RegistrationCase{
            "vector_13_holds_the_default_handler",
            {{13, HandlerA, EFI_ALREADY_STARTED}, {13, nullptr, EFI_SUCCESS}, {13, HandlerA, EFI_SUCCESS}},
            13,
            HandlerA},
        RegistrationCase{"vector_20_is_free", {{20, nullptr, EFI_INVALID_PARAMETER}}, 20, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts the firmware's Stall calls and notes the interrupt flag during each.
constinit EFI_STALL gFirmwareStall = nullptr;
constinit int gStalls = 0;
// Holds the latest call's argument only; the count in gStalls shows whether there was more than
// one.
constinit UINTN gStalledMicroseconds = 0;
// Starts true, so a false value proves that a stall was seen with the flag clear.
constinit bool gInterruptsDuringStall = true;

EFI_STATUS EFIAPI CountingStall(UINTN microseconds) {
  ++gStalls;
  gStalledMicroseconds = microseconds;
  // Read without a seam access, which would cost virtual time inside the
  // measured interval.
  gInterruptsDuringStall = sim::Machine::Current().CurrentProcessor().system.interruptFlag;
  // The real stall has to run, because the period is derived from how far the counter advances
  // during it.
  return gFirmwareStall(microseconds);
}

class Timer : public ::testing::Test {
 protected:
  explicit Timer(uint64_t tscHz = 3'000'000'000) : platform_(WithTsc(tscHz)) {
    // Saved before the entry is replaced; in the opposite order CountingStall would forward to
    // itself without end.
    gFirmwareStall = platform_.bs()->Stall;
    platform_.bs()->Stall = CountingStall;
    // These variables outlive a fixture, so each test has to start them afresh.
    gStalls = 0;
    gStalledMicroseconds = 0;
    gInterruptsDuringStall = true;
  }
  // Static because it supplies the constructor argument of platform_, before the fixture's members
  // exist.
  static sim::MachineConfig WithTsc(uint64_t hz) {
    sim::MachineConfig config = testing_support::Processors({0});
    config.timing.tscHz = hz;
    return config;
  }
  IdtPlatform platform_;
};

// Both calls ask for the period, yet only the first may stall; the second has to take it from
// mTimerPeriod.
TEST_F(Timer, PeriodIsMeasuredOnceAndReused) {
  UINT64 value1 = 0, value2 = 0, period1 = 0, period2 = 0;
  EFI_STATUS s1 = EFI_NOT_READY, s2 = EFI_NOT_READY;
  uint64_t tscBefore = 0, tscAfter = 0;
  platform_.machine.Run([&] {
    tscBefore = cpu::ReadTsc();
    s1 = mCpuArch.GetTimerValue(&mCpuArch, 0, &value1, &period1);
    s2 = mCpuArch.GetTimerValue(&mCpuArch, 0, &value2, &period2);
    tscAfter = cpu::ReadTsc();
  });
  EXPECT_EQ(s1, EFI_SUCCESS);
  EXPECT_EQ(s2, EFI_SUCCESS);
  EXPECT_EQ(gStalls, 1);
  EXPECT_EQ(gStalledMicroseconds, 3000u);
  EXPECT_FALSE(gInterruptsDuringStall) << "TPL_HIGH_LEVEL around the stall";
  // 3 GHz over 3 ms gives 9,000,000 ticks, and 3,000,000,000,000 fs / 9,000,000 is 333,333 with
  // the fraction dropped.
  EXPECT_EQ(period1, 333333u);
  EXPECT_EQ(period2, period1);
  EXPECT_EQ(mTimerPeriod, 333333u);
  // The values are the counter after the measurement.
  EXPECT_GE(value1, tscBefore + 9'000'000);
  EXPECT_LE(value1, value2);
  EXPECT_LE(value2, tscAfter);
}

TEST_F(Timer, NoPeriodPointerMeansNoMeasurement) {
  UINT64 value = 0;
  EFI_STATUS status = EFI_NOT_READY;
  uint64_t before = 0, after = 0;
  platform_.machine.Run([&] {
    // Moves the counter to at least 10 us * 3,000 ticks = 30,000, so a value left at zero or a
    // small constant can't pass.
    platform_.machine.Delay(10);
    before = cpu::ReadTsc();
    status = mCpuArch.GetTimerValue(&mCpuArch, 0, &value, nullptr);
    after = cpu::ReadTsc();
  });
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(gStalls, 0);
  EXPECT_EQ(mTimerPeriod, 0u);
  EXPECT_GE(value, before);
  EXPECT_LE(value, after);
  EXPECT_GE(value, 30'000u) << "the counter, 10 us into the run";
}

TEST_F(Timer, RefusesOtherTimersAndANullValue) {
  UINT64 value = 0, period = 0;
  // Both start as EFI_SUCCESS, so a call that was never made can't look like a refusal.
  EFI_STATUS other = EFI_SUCCESS, nullValue = EFI_SUCCESS;
  platform_.machine.Run([&] {
    other = mCpuArch.GetTimerValue(&mCpuArch, 1, &value, &period);
    nullValue = mCpuArch.GetTimerValue(&mCpuArch, 0, nullptr, &period);
  });
  EXPECT_EQ(other, EFI_INVALID_PARAMETER);
  EXPECT_EQ(nullValue, EFI_INVALID_PARAMETER);
  // A valid period pointer was passed both times, so this shows that the arguments are refused
  // before any measurement begins.
  EXPECT_EQ(gStalls, 0);
  EXPECT_EQ(period, 0u);
}

struct PeriodCase {
  const char* name;
  uint64_t tscHz;
  uint64_t periodFs;
  uint32_t mhz;  // 1,000,000,000 / period in 32-bit arithmetic, as the callers compute it
};

class MeasuredPeriod : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(MeasuredPeriod, ThreeMillisecondsOfTicks) {
  const PeriodCase& c = GetParam();
  sim::MachineConfig config = testing_support::Processors({0});
  config.timing.tscHz = c.tscHz;
  IdtPlatform platform(config);
  uint64_t period = 0;
  bool interruptsAfter = false;
  platform.machine.Run([&] {
    // Called directly rather than through GetTimerValue, so the result is a fresh measurement and
    // not a stored period.
    period = MeasureTimerPeriod();
    interruptsAfter = cpu::GetInterruptState() != 0;
  });
  EXPECT_EQ(period, c.periodFs);
  // Guards the division below, which uses only the low 32 bits of the period and would fault on
  // zero.
  ASSERT_NE(static_cast<uint32_t>(period), 0u);
  // The slow counter's 3,000,000,000,000 fs doesn't fit in 32 bits: the low half is 2,112,827,392,
  // which exceeds 1,000,000,000, so the quotient is 0.
  EXPECT_EQ(1'000'000'000u / static_cast<uint32_t>(period), c.mhz);
  EXPECT_TRUE(interruptsAfter) << "the previous TPL is restored";
}

// At 2 GHz, 3 ms is 6,000,000 ticks, hence 500,000 fs each. At 100 Hz it is 0.3 of a tick, and
// counting that as one makes the period the whole 3 ms.
INSTANTIATE_TEST_SUITE_P(Boards, MeasuredPeriod,
                         ::testing::Values(PeriodCase{"ghz_3_0", 3'000'000'000, 333'333, 3000},
                                           PeriodCase{"ghz_2_0", 2'000'000'000, 500'000, 2000},
                                           // Under one tick in 3 ms: taken as one tick.
                                           PeriodCase{"counter_does_not_advance", 100, 3'000'000'000'000, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RegisterInterruptHandlerWithoutTable, IsNotReady) {
  IdtPlatform platform;  // the driver's image-load state: no table yet
  ASSERT_EQ(mInterruptHandlers, nullptr);
  // Vector and handler are both acceptable, so the missing table is the only reason left to
  // refuse.
  EXPECT_EQ(mCpuArch.RegisterInterruptHandler(&mCpuArch, 40, HandlerA), EFI_NOT_READY);
}

TEST(InterruptFlag, EnableDisableAndGetInterruptState) {
  IdtPlatform platform;
  // Each starts as the opposite of what is expected, so a GetInterruptState that wrote nothing
  // would fail the test.
  BOOLEAN afterDisable = true, afterEnable = false;
  EFI_STATUS enable = EFI_NOT_READY, disable = EFI_NOT_READY, nullState = EFI_SUCCESS;
  platform.machine.Run([&] {
    disable = mCpuArch.DisableInterrupt(&mCpuArch);
    mCpuArch.GetInterruptState(&mCpuArch, &afterDisable);
    enable = mCpuArch.EnableInterrupt(&mCpuArch);
    mCpuArch.GetInterruptState(&mCpuArch, &afterEnable);
    nullState = mCpuArch.GetInterruptState(&mCpuArch, nullptr);
  });
  EXPECT_EQ(disable, EFI_SUCCESS);
  EXPECT_EQ(enable, EFI_SUCCESS);
  EXPECT_FALSE(afterDisable);
  EXPECT_TRUE(afterEnable);
  EXPECT_EQ(nullState, EFI_INVALID_PARAMETER);
}

// Runs with no board and outside any machine run, so the answer can't depend on either. The enum's
// end marker is accepted like the real flush types.
TEST(FlushDataCache, EveryFlushTypeSucceeds) {
  for (EFI_CPU_FLUSH_TYPE type : {EfiCpuFlushTypeWriteBackInvalidate, EfiCpuFlushTypeWriteBack,
                                  EfiCpuFlushTypeInvalidate, EfiCpuMaxFlushType}) {
    EXPECT_EQ(mCpuArch.FlushDataCache(&mCpuArch, 0x100000, 0x1000, type), EFI_SUCCESS) << type;
  }
}

TEST(CpuArchInstance, Counts) {
  EXPECT_EQ(mCpuArch.NumberOfTimers, 1u);
  EXPECT_EQ(mCpuArch.DmaBufferAlignment, 32u);
}

TEST(CpuArchInit, ResetsThroughTheKeyboardController) {
  IdtPlatform platform;
  bool returned = false;
  const sim::RunResult run = platform.machine.Run([&] {
    mCpuArch.Init(&mCpuArch, EfiCpuInit);
    // Reached only if Init comes back; the reset ends the run inside the call, so the flag has to
    // stay false.
    returned = true;
  });
  EXPECT_EQ(run.end, sim::RunEnd::kReset);
  EXPECT_FALSE(returned);
}

}  // namespace
}  // namespace interrupts_test
