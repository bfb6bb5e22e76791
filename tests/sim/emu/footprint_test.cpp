// The engine's record of a run's data accesses, which the machine's spin
// detection trusts: each distinct location read with the value read, a
// store of the value already there left quiet, and what a repeated run
// might not repeat (a store that changes memory, port I/O) marking the run
// as not quiet; and `revisit`, which stops a run that comes back to an
// address after at least one instruction.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/sim/emu/engine_fixture.h"

namespace emu_test {
namespace {

using sim::emu::GeneralRegisters;
using sim::emu::StopKind;

constexpr uint32_t kHeld = 0x13572468;
constexpr uint32_t kOther = 0x0BADF00D;
constexpr uint64_t kSpinBudget = 64;  // a few turns of a spin loop
constexpr uint64_t kToHalt = 100000;  // instructions: far more than any routine takes to its HLT
constexpr uint16_t kPort = 0x80;

struct FootprintCase {
  const char* name;
  const uint8_t* routine;
  uint32_t eax;     // the value a store writes
  uint64_t budget;  // kToHalt: to the routine's HLT
  bool quiet;
  unsigned reads;
  uint64_t readAddress;  // of the first read, with reads > 0
  unsigned readWidth;
  uint64_t readValue;
};
// Parameters print as their case name.
void PrintTo(const FootprintCase& c, std::ostream* os) {
  *os << c.name;
}

class FootprintTest : public EngineTest, public ::testing::WithParamInterface<FootprintCase> {};

TEST_P(FootprintTest, RecordsReadsAndWhatARepeatMightNotRepeat) {
  const FootprintCase& c = GetParam();
  Poke<uint32_t>(EMU_TEST_DATA, kHeld);
  Poke<uint64_t>(EMU_TEST_SPIN_WORD, 0);
  GeneralRegisters in{};
  in.rdi = EMU_TEST_DATA;
  in.rax = c.eax;
  in.rdx = kPort;
  in.rsp = OwnStackTop();
  Start(c.routine, in);
  engine_->set_record_footprint(true);
  const sim::emu::Stop stop = engine_->Run(c.budget);
  ASSERT_NE(stop.kind, StopKind::kError) << stop.detail;
  const sim::emu::Footprint& f = stop.footprint;
  EXPECT_EQ(f.quiet, c.quiet);
  if (!c.quiet) return;
  ASSERT_EQ(f.readCount, c.reads);
  if (c.reads > 0) {
    EXPECT_EQ(f.reads[0].address, c.readAddress);
    EXPECT_EQ(f.reads[0].width, c.readWidth);
    EXPECT_EQ(f.reads[0].value, c.readValue);
  }
  EXPECT_EQ(f.lowestAddress, AddressOf(c.routine));
  EXPECT_GE(f.highestAddress, f.lowestAddress);
}

INSTANTIATE_TEST_SUITE_P(
    Routines, FootprintTest,
    ::testing::Values(
        FootprintCase{"load", TestLoad32, 0, kToHalt, true, 1, EMU_TEST_DATA, 4, kHeld},
        FootprintCase{"store_of_the_value_held", TestStore32, kHeld, kToHalt, true, 0, 0, 0, 0},
        FootprintCase{"store_that_changes_memory", TestStore32, kOther, kToHalt, false, 0, 0, 0, 0},
        FootprintCase{"port_output", TestOut8, 0, kToHalt, false, 0, 0, 0, 0},
        FootprintCase{"exchange_wait_on_zero", TestSpinExchange, 0, kSpinBudget, true, 1, EMU_TEST_SPIN_WORD,
                      8, 0},
        FootprintCase{"increment_loop", TestIncrementForever, 0, kSpinBudget, false, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, AFootprintIsNeverQuietUnlessRecorded) {
  Poke<uint32_t>(EMU_TEST_DATA, kHeld);
  GeneralRegisters in{};
  in.rdi = EMU_TEST_DATA;
  EXPECT_FALSE(RunRoutine(TestLoad32, in).footprint.quiet);
}

TEST_F(EngineTest, RevisitStopsOnlyAfterAtLeastOneInstruction) {
  constexpr uint64_t kRound = 2;  // TestSpin: inc, jmp
  Start(TestSpin, {});
  const sim::emu::Stop stop = engine_->Run(kBudget, 0, AddressOf(TestSpin));
  ASSERT_EQ(stop.kind, StopKind::kRevisit) << stop.detail;
  EXPECT_EQ(stop.instructions, kRound);
  EXPECT_EQ(stop.linearAddress, AddressOf(TestSpin));
  EXPECT_EQ(engine_->general().rax, 1u);
  const sim::emu::Stop again = engine_->Run(kBudget, 0, AddressOf(TestSpinJump));
  ASSERT_EQ(again.kind, StopKind::kRevisit);
  EXPECT_EQ(again.instructions, 1u);
  EXPECT_EQ(again.linearAddress, AddressOf(TestSpinJump));
}

}  // namespace
}  // namespace emu_test
