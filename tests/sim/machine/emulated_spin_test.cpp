// A processor spinning in emulated code on words nobody writes sleeps as a
// native spinner does: it wakes when native or emulated code of another
// processor writes one of them, at that writer's virtual time, having run
// only a few slices of instructions meanwhile; with nobody to write, the run
// ends as a hang whose report names the processor, the loop's RIP and the
// words (address and width), in the threaded mode as in the deterministic
// one. A count-down loop is progress, not a spin.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>

#include "test_startup.h"

namespace {

using emu_test::AddressOf;
using namespace testing_support;

constexpr uint64_t kPsPerUs = 1'000'000;
constexpr uint64_t kWaitUs = 1'000;  // before the word is written: 2e6 instructions of spinning
constexpr uint8_t kReleaseVector = 0x40;
constexpr uint16_t kFirmwareCodeSelector = 0x38;  // the BSP's 64-bit code in the firmware's GDT

enum class Writer { kNative, kEmulated, kNobody };

struct SpinCase {
  const char* name;
  const uint8_t* routine;
  const uint8_t* loop;  // the loop's first instruction
  Writer writer;
  const char* words;  // what the hang report says the loop reads
};

// Parameters print as their case name.
void PrintTo(const SpinCase& c, std::ostream* os) {
  *os << c.name;
}

// Every loop in both modes: in the threaded one each processor runs on its
// own host thread, and a spin that nobody ends must still end the run as a
// hang with the same report.
enum class Mode { kDeterministic, kThreaded };

void PrintTo(Mode mode, std::ostream* os) {
  *os << (mode == Mode::kThreaded ? "threaded" : "deterministic");
}

class EmulatedSpin : public ::testing::TestWithParam<std::tuple<SpinCase, Mode>> {};

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

TEST_P(EmulatedSpin, SleepsUntilTheWordIsWrittenOrReportsTheHang) {
  const SpinCase& c = std::get<0>(GetParam());
  sim::MachineConfig config = Processors({0, 1});
  config.threaded = std::get<1>(GetParam()) == Mode::kThreaded;
  // A detector that misses the spin ends the run at this limit, soon.
  config.timing.timeLimitPs = 4 * kWaitUs * kPsPerUs;
  sim::Machine machine(config);
  uint64_t writtenAtPs = 0;
  uint32_t seen = 0;
  auto run = machine.Run([&] {
    cpu::WritePhysical64(EMU_TEST_SPIN_WORD, 0);
    cpu::WritePhysical32(EMU_TEST_SPIN_SEEN, 0);
    CopyTestTrampoline(AddressOf(c.routine));
    StartOthers();
    sim::Machine& m = sim::Machine::Current();
    m.Delay(kWaitUs);
    writtenAtPs = m.CurrentProcessor().clock;
    if (c.writer == Writer::kNative) {
      cpu::WritePhysical32(EMU_TEST_SPIN_WORD, EMU_TEST_SPIN_RELEASE);
    } else if (c.writer == Writer::kEmulated) {
      // The BSP's own emulated code stores the word: an interrupt handler.
      const emu_test::GateWords gate = emu_test::EncodeGate(AddressOf(TestStoreReleaseHandler),
                                                            kFirmwareCodeSelector, emu_test::kInterruptGate);
      cpu::WritePhysical64(EMU_TEST_IDT + kReleaseVector * emu_test::kGateBytes, gate.low);
      cpu::WritePhysical64(EMU_TEST_IDT + kReleaseVector * emu_test::kGateBytes + sizeof gate.low, gate.high);
      LoadTestIdt();
      sim::Machine::InterruptReturn back{};
      ASSERT_TRUE(m.DeliverInterrupt(m.CurrentProcessor(), kReleaseVector, std::nullopt, {}, &back));
    }
    while ((seen = cpu::ReadPhysical32(EMU_TEST_SPIN_SEEN)) == 0) cpu::Pause();
  });
  const sim::Processor& ap = machine.processor(1);
  // Without the detector the AP would have run the whole wait: kWaitUs of
  // emulated instructions.
  const uint64_t fewSlices = 4 * machine.config().timing.emulationSliceInstructions;
  EXPECT_LT(ap.counts.emulatedInstructions, fewSlices);
  if (c.writer == Writer::kNobody) {
    ASSERT_EQ(run.end, sim::RunEnd::kHang) << run.waits;
    const std::string named =
        "cpu1 (APIC 1): spinning in emulated code, loop at rip " + Hex(AddressOf(c.loop));
    EXPECT_NE(run.waits.find(named), std::string::npos) << run.waits;
    EXPECT_NE(run.waits.find(c.words), std::string::npos) << run.waits;
    return;
  }
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "") << run.waits;
  EXPECT_EQ(seen, static_cast<uint32_t>(EMU_TEST_SPIN_RELEASE));
  EXPECT_EQ(ap.state, sim::RunState::kHalted);
  // The threaded mode's clocks run apart: an AP that sees the write while it
  // still spins (before its loop is found) keeps its own time.
  if (config.threaded) return;
  // It proceeded from the write, not before it and not long after.
  EXPECT_GE(ap.clock, writtenAtPs);
  EXPECT_LE(ap.clock, writtenAtPs + 10 * kPsPerUs);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, EmulatedSpin,
    ::testing::Combine(
        ::testing::Values(SpinCase{"load_woken_by_native_store", TestSpinOnWord, TestSpinOnWordLoop,
                                   Writer::kNative, ""},
                          SpinCase{"load_woken_by_emulated_store", TestSpinOnWord, TestSpinOnWordLoop,
                                   Writer::kEmulated, ""},
                          SpinCase{"exchange_woken_by_native_store", TestSpinExchange, TestSpinExchangeLoop,
                                   Writer::kNative, ""},
                          SpinCase{"exchange_woken_by_emulated_store", TestSpinExchange, TestSpinExchangeLoop,
                                   Writer::kEmulated, ""},
                          SpinCase{"load_nobody_writes", TestSpinOnWord, TestSpinOnWordLoop, Writer::kNobody,
                                   "on 0x00007100 (4-byte, value 0x0)"},
                          SpinCase{"exchange_nobody_writes", TestSpinExchange, TestSpinExchangeLoop,
                                   Writer::kNobody, "on 0x00007100 (8-byte, value 0x0)"},
                          SpinCase{"in_place_reads_nothing", TestSpinInPlace, TestSpinInPlaceLoop,
                                   Writer::kNobody, "reading no memory (only INIT ends it)"}),
        ::testing::Values(Mode::kDeterministic, Mode::kThreaded)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Mode::kThreaded ? "_threaded" : "");
    });

TEST(EmulatedSpin, ACountDownRunsToItsEndAndItsStoreWakesANativeWaiter) {
  sim::Machine machine(Processors({0, 1}));
  uint32_t seen = 0;
  auto run = machine.Run([&] {
    cpu::WritePhysical64(EMU_TEST_SPIN_WORD, 0);
    CopyTestTrampoline(AddressOf(TestCountDownThenStore));
    StartOthers();
    while ((seen = cpu::ReadPhysical32(EMU_TEST_SPIN_WORD)) == 0) cpu::Pause();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "") << run.waits;
  EXPECT_EQ(seen, static_cast<uint32_t>(EMU_TEST_SPIN_RELEASE));
  // Every turn ran: three instructions a turn.
  EXPECT_GE(machine.processor(1).counts.emulatedInstructions, 3u * EMU_TEST_COUNTDOWN);
}

// A loop whose only memory access is a store that changes the word each
// turn: the same registers every turn, but progress.
TEST(EmulatedSpin, ALoopThatOnlyIncrementsIsNoSpin) {
  constexpr uint32_t kTurns = 20'000;
  sim::Machine machine(Processors({0, 1}));
  auto run = machine.Run([&] {
    cpu::WritePhysical32(EMU_TEST_SPIN_SEEN, 0);
    CopyTestTrampoline(AddressOf(TestIncrementForever));
    StartOthers();
    while (cpu::ReadPhysical32(EMU_TEST_SPIN_SEEN) < kTurns) sim::Machine::Current().Delay(1);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << run.waits;
  EXPECT_GE(machine.processor(1).counts.emulatedInstructions, 2u * kTurns);
}

TEST(EmulatedSpin, InitWakesALoopThatReadsNothing) {
  sim::Machine machine(Processors({0, 1}));
  auto run = machine.Run([&] {
    CopyTestTrampoline(AddressOf(TestSpinInPlace));
    StartOthers();
    sim::Machine::Current().Delay(kWaitUs);
    SendInitTo(1);
    sim::Machine::Current().Delay(1);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << run.waits;
  const sim::Processor& ap = machine.processor(1);
  EXPECT_EQ(ap.state, sim::RunState::kWaitForSipi);
  EXPECT_LT(ap.counts.emulatedInstructions, 4 * machine.config().timing.emulationSliceInstructions);
}

}  // namespace
