// Interrupt and exception delivery through a 64-bit gate: the engine builds
// the frame on the interrupted stack, the tests' stub saves the registers and
// calls a native handler (the engine stops on the call), the handler
// rewrites a saved register, and the stub's IRETQ returns to the sentinel
// with every other register and the stack as they were. Faults the emulated
// code raises take the same path when a gate is present and stop the engine
// when none is.
#include <gtest/gtest.h>

#include <optional>

#include "platform/control_registers.h"
#include "platform/cpu.h"
#include "sim/emu/x86.h"
#include "tests/sim/emu/engine_fixture.h"

namespace emu_test {
namespace {

using sim::emu::GeneralRegisters;
using sim::emu::StopKind;
namespace x86 = sim::emu::x86;

// What the stubs leave below the hardware frame, lowest address first.
struct InterruptRecord {
  uint64_t r15, r14, r13, r12, r11, r10, r9, r8, rbp, rdi, rsi, rdx, rcx, rbx, rax;
  uint64_t errorCode, rip, cs, rflags, rsp, ss;
};
constexpr uint64_t kSavedRegisterBytes = 15 * sizeof(uint64_t);
constexpr uint64_t kHardwareFrameBytes = 6 * sizeof(uint64_t);  // error code (or the stub's zero) .. SS
static_assert(sizeof(InterruptRecord) == kSavedRegisterBytes + kHardwareFrameBytes);

constexpr uint64_t kRewrittenRax = 0xC0FFEE00C0FFEE00;

// The last call of the native handler, as it found the record.
struct HandlerCall {
  InterruptRecord record{};
  uint64_t recordAddress = 0;
  uint64_t frameAddress = 0;
  int calls = 0;
};
HandlerCall gHandler;

extern "C" EFIAPI void TestNativeInterruptHandler(InterruptRecord* record, uint64_t* frame) {
  gHandler = {*record, AddressOf(record), AddressOf(frame), gHandler.calls + 1};
  record->rax = kRewrittenRax;
}

constexpr uint64_t kCarry = 0x1;
constexpr uint64_t kZero = 0x40;
// How far below the top of its stack the interrupted code was.
constexpr uint64_t kInterruptedStackDepth = 0x100;

class InterruptTest : public EngineTest {
 protected:
  InterruptTest() {
    gHandler = {};
    Poke<uint64_t>(EMU_TEST_INTERRUPT_HANDLER_SLOT, AddressOf(&TestNativeInterruptHandler));
  }

  static GeneralRegisters Distinct(uint64_t rsp, uint64_t rflags) {
    return {0xA0A0, 0xB0B0, 0xC0C0, 0xD0D0, 0x5151, 0xD1D1, 0xBEBE, rsp, 0x0808,
            0x0909, 0x1010, 0x1111, 0x1212, 0x1313, 0x1414, 0x1515, 0,   rflags};
  }

  // Runs to the native handler's call, checks it and runs the handler as the
  // simulation would (natively, outside the engine), then returns into the
  // stub. Nothing when the run did not reach the handler.
  std::optional<GeneralRegisters> RunHandler() {
    const sim::emu::Stop call = engine_->Run(kBudget);
    EXPECT_EQ(call.kind, StopKind::kNativeCall) << call.detail;
    EXPECT_EQ(call.rip, AddressOf(&TestNativeInterruptHandler));
    if (call.kind != StopKind::kNativeCall || call.rip != AddressOf(&TestNativeInterruptHandler)) {
      return std::nullopt;
    }
    const GeneralRegisters atCall = engine_->general();
    EXPECT_EQ(atCall.rsp % kStackAlignment, sizeof(uint64_t)) << "the stub calls with RSP aligned to 16";
    TestNativeInterruptHandler(reinterpret_cast<InterruptRecord*>(atCall.rcx),
                               reinterpret_cast<uint64_t*>(atCall.rdx));
    engine_->ReturnFromNativeCall(0);
    return atCall;
  }
};

struct DeliveryCase {
  const char* name;
  uint8_t vector;
  std::optional<uint32_t> errorCode;
  uint8_t gateType;
  const uint8_t* stub;
  uint64_t stackMisalignment;  // RSP below a 16-byte boundary at the interrupt
  bool interruptsEnabled;      // RFLAGS.IF of the interrupted code
};
void PrintTo(const DeliveryCase& c, std::ostream* os) {
  *os << c.name;
}

const DeliveryCase kDeliveries[] = {
    {"ErrorCodeThroughInterruptGate", x86::kGeneralProtection, 0x18, kInterruptGate,
     TestInterruptStubWithErrorCode, 0, true},
    {"NoErrorCodeMisalignedStack", 0x40, std::nullopt, kInterruptGate, TestInterruptStubNoErrorCode, 8, true},
    {"TrapGateKeepsInterruptFlag", 0x41, std::nullopt, kTrapGate, TestInterruptStubNoErrorCode, 0, true},
    {"ErrorCodeWithInterruptsOff", x86::kStackFault, 0x0, kInterruptGate, TestInterruptStubWithErrorCode, 8,
     false},
};

class DeliveryTest : public InterruptTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(DeliveryTest, StubAndNativeHandlerReturnToTheSentinelWithOneRegisterRewritten) {
  const DeliveryCase& c = GetParam();
  SetGate(c.vector, AddressOf(c.stub), c.gateType);
  const uint64_t rsp = OwnStackTop() - kInterruptedStackDepth - c.stackMisalignment;
  const uint64_t rflags =
      kRflagsReserved | kCarry | kZero | cr::Rflags().set_interrupt_enable(c.interruptsEnabled).value();
  GeneralRegisters before = Distinct(rsp, rflags);
  Start(TestInterruptSentinel, before);
  before.rip = AddressOf(TestInterruptSentinel);

  ASSERT_TRUE(engine_->DeliverInterrupt(c.vector, c.errorCode));
  const std::optional<GeneralRegisters> atCall = RunHandler();
  ASSERT_TRUE(atCall);
  const bool expectIf = c.gateType == kTrapGate && c.interruptsEnabled;
  EXPECT_EQ(cr::Rflags(atCall->rflags).interrupt_enable(), expectIf);

  // The frame the engine built, 16-byte aligned below the interrupted stack.
  ASSERT_EQ(gHandler.calls, 1);
  const uint64_t frame = (rsp & ~(kStackAlignment - 1)) - kHardwareFrameBytes;
  EXPECT_EQ(gHandler.frameAddress, frame);
  EXPECT_EQ(gHandler.recordAddress, frame - kSavedRegisterBytes);
  const InterruptRecord& seen = gHandler.record;
  EXPECT_EQ(seen.errorCode, c.errorCode.value_or(0));
  EXPECT_EQ(seen.rip, before.rip);
  EXPECT_EQ(seen.cs, uint64_t{EMU_TEST_CODE64_SELECTOR});
  EXPECT_EQ(seen.rflags, rflags);
  EXPECT_EQ(seen.rsp, rsp);
  EXPECT_EQ(seen.ss, uint64_t{EMU_TEST_DATA_SELECTOR});
  // The stub saved what the interrupted code had.
  EXPECT_EQ(seen.rax, before.rax);
  EXPECT_EQ(seen.rbx, before.rbx);
  EXPECT_EQ(seen.r15, before.r15);

  const sim::emu::Stop back = engine_->Run(kBudget, AddressOf(TestInterruptSentinel));
  ASSERT_EQ(back.kind, StopKind::kUntil) << back.detail;
  EXPECT_EQ(back.rip, AddressOf(TestInterruptSentinel));
  GeneralRegisters expected = before;
  expected.rax = kRewrittenRax;
  const GeneralRegisters after = engine_->general();
  EXPECT_EQ(std::memcmp(&after, &expected, sizeof after), 0)
      << "rax " << std::hex << after.rax << " rsp " << after.rsp << " rflags " << after.rflags;
  EXPECT_EQ(engine_->system().segments.cs, EMU_TEST_CODE64_SELECTOR);
  EXPECT_EQ(engine_->system().segments.ss, EMU_TEST_DATA_SELECTOR);
}

INSTANTIATE_TEST_SUITE_P(Gates, DeliveryTest, ::testing::ValuesIn(kDeliveries),
                         [](const ::testing::TestParamInfo<DeliveryCase>& info) { return info.param.name; });

// Delivery the engine must refuse, leaving the processor as it was.
enum class Refusal { kGateNotPresent, kBeyondIdtLimit, kNotInLongMode };
struct RefusalCase {
  const char* name;
  Refusal refusal;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

const RefusalCase kRefusals[] = {
    {"GateNotPresent", Refusal::kGateNotPresent},
    {"BeyondIdtLimit", Refusal::kBeyondIdtLimit},
    {"NotInLongMode", Refusal::kNotInLongMode},
};

class RefusedDeliveryTest : public InterruptTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedDeliveryTest, ReturnsFalseAndChangesNothing) {
  constexpr uint8_t kVector = 0x40;
  sim::ArchRegisters state = LongModeState();
  switch (GetParam().refusal) {
    case Refusal::kGateNotPresent:
      engine_->EnterLongMode(state);
      break;
    case Refusal::kBeyondIdtLimit:
      SetGate(kVector, AddressOf(TestInterruptStubNoErrorCode), kInterruptGate);
      state.idtr.limit = kVector * kGateBytes - 1;
      engine_->EnterLongMode(state);
      break;
    case Refusal::kNotInLongMode:
      SetGate(kVector, AddressOf(TestInterruptStubNoErrorCode), kInterruptGate);
      state = {};
      state.cr0 = cr::kCr0ResetValue;
      engine_->StartAtStartupVector(EMU_TEST_STARTUP_VECTOR, state);
      break;
  }
  const GeneralRegisters before = engine_->general();
  EXPECT_FALSE(engine_->DeliverInterrupt(kVector, std::nullopt));
  const GeneralRegisters after = engine_->general();
  EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
}

INSTANTIATE_TEST_SUITE_P(Gates, RefusedDeliveryTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// Exceptions the emulated code raises itself.
struct RaisedCase {
  const char* name;
  const uint8_t* routine;
  uint64_t rcx;  // the MSR, for the MSR instructions
  uint8_t vector;
  std::optional<uint32_t> errorCode;
  const uint8_t* frameRip;  // where the handler's IRETQ would return
  uint64_t skip;            // bytes the handler skips so the routine can go on
};
void PrintTo(const RaisedCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr uint64_t kUnimplementedMsr = 0xC0011234;

const RaisedCase kRaised[] = {
    {"RdmsrOfUnimplementedMsr", TestRdmsr, kUnimplementedMsr, x86::kGeneralProtection, 0, TestRdmsr, 2},
    {"WrmsrOfUnimplementedMsr", TestWrmsr, kUnimplementedMsr, x86::kGeneralProtection, 0, TestWrmsr, 2},
    {"InvalidOpcode", TestInvalidOpcode, 0, x86::kInvalidOpcode, std::nullopt, TestInvalidOpcode, 2},
    {"SoftwareInterrupt", TestSoftwareInterrupt, 0, EMU_TEST_SOFTWARE_VECTOR, std::nullopt,
     TestSoftwareInterruptNext, 0},
    {"SoftwareInterruptOfExceptionVector", TestSoftwareInterruptOfExceptionVector, 0,
     EMU_TEST_SOFTWARE_EXCEPTION_VECTOR, std::nullopt, TestSoftwareInterruptOfExceptionVectorNext, 0},
};

class RaisedExceptionTest : public InterruptTest, public ::testing::WithParamInterface<RaisedCase> {};

TEST_P(RaisedExceptionTest, IsDeliveredThroughItsGate) {
  const RaisedCase& c = GetParam();
  const bool errorCode = c.errorCode.has_value();
  SetGate(c.vector, AddressOf(errorCode ? TestInterruptStubWithErrorCode : TestInterruptStubNoErrorCode),
          kInterruptGate);
  GeneralRegisters in{};
  in.rcx = c.rcx;
  Start(c.routine, in);

  ASSERT_TRUE(RunHandler());
  ASSERT_EQ(gHandler.calls, 1);
  EXPECT_EQ(gHandler.record.errorCode, c.errorCode.value_or(0));
  EXPECT_EQ(gHandler.record.rip, AddressOf(c.frameRip));
  EXPECT_EQ(gHandler.record.rsp, OwnStackTop());
  // Resume past the faulting instruction (a trap already returns past it):
  // the routine goes on and halts.
  reinterpret_cast<InterruptRecord*>(gHandler.recordAddress)->rip += c.skip;
  const sim::emu::Stop halt = engine_->Run(kBudget);
  ASSERT_EQ(halt.kind, StopKind::kHalted) << halt.detail;
  EXPECT_EQ(engine_->general().rax, kRewrittenRax);
}

TEST_P(RaisedExceptionTest, StopsTheEngineWhenNoGateIsPresent) {
  const RaisedCase& c = GetParam();
  GeneralRegisters in{};
  in.rcx = c.rcx;
  const sim::emu::Stop stop = RunRoutine(c.routine, in);
  ASSERT_EQ(stop.kind, StopKind::kException) << stop.detail;
  EXPECT_EQ(stop.vector, c.vector);
  EXPECT_EQ(stop.errorCode, c.errorCode);
  EXPECT_EQ(stop.rip, AddressOf(c.frameRip));
  EXPECT_EQ(gHandler.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Raised, RaisedExceptionTest, ::testing::ValuesIn(kRaised),
                         [](const ::testing::TestParamInfo<RaisedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace emu_test
