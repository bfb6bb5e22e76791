// How the engine runs: slices end after exactly the instruction budget and
// resume where they stopped, `until` stops before the address, the x87 and
// SSE control registers start at their firmware defaults, code rewritten
// natively runs as rewritten once invalidated, a fetch past the machine code
// is a native call, and a data access to memory no mapping covers stops the
// engine with the address.
#include <gtest/gtest.h>

#include "platform/control_registers.h"
#include "sim/emu/code_section.h"
#include "tests/sim/emu/engine_fixture.h"

namespace emu_test {
namespace {

using sim::emu::GeneralRegisters;
using sim::emu::StopKind;

constexpr uint64_t kSpinRound = 2;  // inc, jmp

class ExecutionTest : public EngineTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(ExecutionTest, SpinLoopStopsAfterExactlyTheBudget) {
  const uint64_t budget = GetParam();
  Start(TestSpin, {});
  const sim::emu::Stop stop = engine_->Run(budget);
  ASSERT_EQ(stop.kind, StopKind::kSliceEnd) << stop.detail;
  EXPECT_EQ(stop.instructions, budget);
  const GeneralRegisters r = engine_->general();
  EXPECT_EQ(r.rax, (budget + 1) / kSpinRound);
  EXPECT_EQ(stop.rip, AddressOf(budget % kSpinRound == 0 ? TestSpin : TestSpinJump));
  EXPECT_EQ(r.rip, stop.rip);
}

TEST_P(ExecutionTest, SlicesResumeWhereTheyStopped) {
  const uint64_t budget = GetParam();
  Start(TestSpin, {});
  uint64_t total = 0;
  for (uint64_t slice : {budget, budget + 1, uint64_t{1}}) {
    const sim::emu::Stop stop = engine_->Run(slice);
    ASSERT_EQ(stop.kind, StopKind::kSliceEnd);
    EXPECT_EQ(stop.instructions, slice);
    total += slice;
  }
  EXPECT_EQ(engine_->general().rax, (total + 1) / kSpinRound);
}

INSTANTIATE_TEST_SUITE_P(Budgets, ExecutionTest, ::testing::Values(1, 2, 7, 1000, 99999));

TEST_F(EngineTest, UntilStopsBeforeTheAddress) {
  Start(TestSpin, {});
  const sim::emu::Stop stop = engine_->Run(kBudget, AddressOf(TestSpinJump));
  ASSERT_EQ(stop.kind, StopKind::kUntil) << stop.detail;
  EXPECT_EQ(stop.rip, AddressOf(TestSpinJump));
  EXPECT_EQ(stop.instructions, 1u);
  EXPECT_EQ(engine_->general().rax, 1u);
}

TEST_F(EngineTest, FloatingPointControlStartsAtTheFirmwareDefaults) {
  GeneralRegisters in{};
  in.rdi = EMU_TEST_DATA;
  ASSERT_EQ(RunRoutine(TestStoreFloatingPointControl, in).kind, StopKind::kHalted);
  EXPECT_EQ(Peek<uint16_t>(EMU_TEST_DATA), cr::kX87ControlWordDefault);
  EXPECT_EQ(Peek<uint32_t>(EMU_TEST_DATA + sizeof(uint32_t)), cr::kMxcsrDefault);
}

TEST_F(EngineTest, InvalidatedCodeRunsAsNativeCodeRewroteIt) {
  constexpr uint16_t kPort = 0x80;
  const uint64_t inLength = AddressOf(TestIn32) - AddressOf(TestIn8);
  const uint64_t outLength = AddressOf(TestOut32) - AddressOf(TestOut8);
  std::memcpy(Low(EMU_TEST_DATA), TestIn8, inLength);
  GeneralRegisters in{};
  in.rdx = kPort;
  Start(TestIn8, in);
  in.rip = EMU_TEST_DATA;
  in.rflags = kRflagsReserved;
  in.rsp = OwnStackTop();
  engine_->set_general(in);
  ASSERT_EQ(engine_->Run(kBudget).kind, StopKind::kHalted);

  std::memcpy(Low(EMU_TEST_DATA), TestOut8, outLength);
  engine_->InvalidateCode(EMU_TEST_DATA, outLength);
  engine_->set_general(in);
  ASSERT_EQ(engine_->Run(kBudget).kind, StopKind::kHalted);
  EXPECT_EQ(host_.log, (std::vector<std::string>{"in 0x80/1", "out 0x80/1 = 0x0"}));
}

// The machine code's last page is mapped whole; what follows the section in
// it is native code the engine must not run.
TEST_F(EngineTest, FetchPastTheMachineCodeIsANativeCall) {
  const uint64_t end = sim::emu::MachineCode().end;
  Start(TestSpin, {});
  GeneralRegisters r = engine_->general();
  r.rip = end;
  engine_->set_general(r);
  const sim::emu::Stop stop = engine_->Run(kBudget);
  ASSERT_EQ(stop.kind, StopKind::kNativeCall) << stop.detail;
  EXPECT_EQ(stop.rip, end);
  EXPECT_EQ(stop.instructions, 0u);
}

TEST_F(EngineTest, DataAccessOutsideEveryMappingStopsWithTheAddress) {
  constexpr uint64_t kUnbacked = 0x50000000;  // identity-mapped, but no memory behind it
  GeneralRegisters in{};
  in.rdi = kUnbacked;
  const sim::emu::Stop stop = RunRoutine(TestLoad32, in);
  ASSERT_EQ(stop.kind, StopKind::kError);
  EXPECT_EQ(stop.rip, AddressOf(TestLoad32));
  EXPECT_NE(stop.detail.find("read of unmapped memory"), std::string::npos) << stop.detail;
  EXPECT_NE(stop.detail.find("0x50000000"), std::string::npos) << stop.detail;
}

}  // namespace
}  // namespace emu_test
