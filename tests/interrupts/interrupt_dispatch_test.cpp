// The driver's interrupt path executed in the emulator: a processor whose
// IDTR is mIdtr takes an interrupt through the gate, the stub and the copy
// of CommonInterruptEntry; the registered native handler runs on the
// processor's context with the record the routine built, and IRETQ resumes
// the interrupted code at its sentinel. Checked: the record against what
// the processor had, error-code handling per vector, which record changes
// take effect, dismissal of a vector without a handler, the default
// handler's stop, and the bare return routine.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "interrupts/cpu_arch.h"
#include "interrupts/default_exception_handler.h"
#include "interrupts/idt.h"
#include "platform/chipset.h"
#include "platform/control_registers.h"
#include "sim/devices/board_devices.h"
#include "tests/interrupts/idt_platform.h"
#include "tests/sim/emu/engine_fixture.h"

namespace interrupts_test {
namespace {

using sim::emu::GeneralRegisters;

// The architecture's error-code vectors, as the tests know them.
bool PushesErrorCode(uint8_t vector) {
  switch (vector) {
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 17:
      return true;
    default:
      return false;
  }
}

constexpr uint64_t kFaultAddress = 0x0000123456789000;
constexpr uint64_t kCarryAndZero = 0x41;

// What the recording handler saw, and the change it makes to the record.
struct HandlerSeen {
  int calls = 0;
  EFI_EXCEPTION_TYPE vector = -1;
  uint64_t recordAddress = 0;
  EFI_SYSTEM_CONTEXT_X64 record{};
  int ranOn = -1;
};
HandlerSeen gSeen;
void (*gEdit)(EFI_SYSTEM_CONTEXT_X64&) = nullptr;

EFIAPI void RecordingHandler(EFI_EXCEPTION_TYPE vector, EFI_SYSTEM_CONTEXT context) {
  ++gSeen.calls;
  gSeen.vector = vector;
  gSeen.recordAddress = reinterpret_cast<uint64_t>(context.SystemContextX64);
  gSeen.record = *context.SystemContextX64;
  gSeen.ranOn = sim::Machine::Current().CurrentProcessor().index();
  if (gEdit != nullptr) gEdit(*context.SystemContextX64);
}

GeneralRegisters Interrupted() {
  GeneralRegisters r{};
  r.rax = 0xA0A0A0A0A0A0A0A0;
  r.rbx = 0xB0B0B0B0B0B0B0B0;
  r.rcx = 0xC0C0C0C0C0C0C0C0;
  r.rdx = 0xD0D0D0D0D0D0D0D0;
  r.rsi = 0x5151515151515151;
  r.rdi = 0xD1D1D1D1D1D1D1D1;
  r.rbp = 0xBEBEBEBEBEBEBEBE;
  r.r8 = 0x0808080808080808;
  r.r9 = 0x0909090909090909;
  r.r10 = 0x1010101010101010;
  r.r11 = 0x1111111111111111;
  r.r12 = 0x1212121212121212;
  r.r13 = 0x1313131313131313;
  r.r14 = 0x1414141414141414;
  r.r15 = 0x1515151515151515;
  r.rflags = cr::kRflagsReserved1 | kCarryAndZero;
  return r;
}

// One delivery on the boot processor after InitializeIdt and LIDT of mIdtr.
struct Delivery {
  sim::RunResult run;
  bool delivered = false;
  GeneralRegisters interrupted{};
  sim::Machine::InterruptReturn back{};
  sim::emu::VectorRegister xmmBack[sim::emu::kVectorRegisterCount] = {};  // at the sentinel
  sim::ArchRegisters system{};                                            // the processor's at the interrupt
  uint64_t rflags = 0;  // the interrupted code's, as the frame holds it
};

enum class Handler { kNone, kRecording, kDefault };

Delivery Deliver(IdtPlatform& platform, uint8_t vector, std::optional<uint32_t> errorCode, Handler handler,
                 void (*prepare)() = nullptr, const GeneralRegisters& interrupted = Interrupted()) {
  platform.AllowHandler(RecordingHandler);
  platform.AllowHandler(DefaultExceptionHandler);
  Delivery d;
  d.interrupted = interrupted;
  d.run = platform.machine.Run([&] {
    ASSERT_EQ(InitializeIdt(), EFI_SUCCESS);
    cpu::LoadIdtr(&mIdtr);
    EFI_CPU_ARCH_PROTOCOL* cpu = &mCpuArch;
    if (mInterruptHandlers[vector] != nullptr) cpu->RegisterInterruptHandler(cpu, vector, nullptr);
    if (handler == Handler::kRecording) cpu->RegisterInterruptHandler(cpu, vector, RecordingHandler);
    if (handler == Handler::kDefault) cpu->RegisterInterruptHandler(cpu, vector, DefaultExceptionHandler);
    if (prepare != nullptr) prepare();
    sim::Machine& m = sim::Machine::Current();
    sim::Processor& p = m.CurrentProcessor();
    p.system.cr2 = kFaultAddress;
    d.system = p.system;
    d.rflags = cr::Rflags(interrupted.rflags).set_interrupt_enable(p.system.interruptFlag).value();
    d.delivered = m.DeliverInterrupt(p, vector, errorCode, interrupted, &d.back);
    for (unsigned i = 0; i < sim::emu::kVectorRegisterCount; ++i) d.xmmBack[i] = m.VectorRegisterOf(p, i);
  });
  return d;
}

class InterruptDispatch : public ::testing::Test {
 protected:
  InterruptDispatch() {
    gSeen = {};
    gEdit = nullptr;
  }
  IdtPlatform platform_;
};

// Every field of GeneralRegisters, by name.
struct NamedRegister {
  const char* name;
  uint64_t GeneralRegisters::*reg;
};
constexpr NamedRegister kGeneralRegisters[] = {
    {"rax", &GeneralRegisters::rax}, {"rbx", &GeneralRegisters::rbx}, {"rcx", &GeneralRegisters::rcx},
    {"rdx", &GeneralRegisters::rdx}, {"rsi", &GeneralRegisters::rsi}, {"rdi", &GeneralRegisters::rdi},
    {"rbp", &GeneralRegisters::rbp}, {"rsp", &GeneralRegisters::rsp}, {"r8", &GeneralRegisters::r8},
    {"r9", &GeneralRegisters::r9},   {"r10", &GeneralRegisters::r10}, {"r11", &GeneralRegisters::r11},
    {"r12", &GeneralRegisters::r12}, {"r13", &GeneralRegisters::r13}, {"r14", &GeneralRegisters::r14},
    {"r15", &GeneralRegisters::r15}, {"rip", &GeneralRegisters::rip}, {"rflags", &GeneralRegisters::rflags},
};
static_assert(sizeof(GeneralRegisters) == std::size(kGeneralRegisters) * sizeof(uint64_t),
              "every register is compared");

// The interrupted code resumes at its sentinel with every register it had:
// the general registers, the flags and XMM0-XMM15 (zero, as the processor
// holds them at the interrupt; the native handler returns with XMM0-XMM5
// clobbered, as any callee may).
void ExpectResumedUnchanged(const Delivery& d, const char* what) {
  ASSERT_EQ(d.run.end, sim::RunEnd::kCompleted)
      << what << ": " << (d.run.fault ? d.run.fault->detail : "") << d.run.waits;
  ASSERT_TRUE(d.delivered) << what;
  for (unsigned i = 0; i < sim::emu::kVectorRegisterCount; ++i) {
    EXPECT_EQ(d.xmmBack[i], sim::emu::VectorRegister{}) << what << ": xmm" << i;
  }
  GeneralRegisters expected = d.interrupted;
  expected.rip = d.back.sentinel;
  expected.rsp = d.back.stackTop;
  expected.rflags = d.rflags;
  const GeneralRegisters& after = d.back.registers;
  for (const NamedRegister& r : kGeneralRegisters) {
    EXPECT_EQ(after.*r.reg, expected.*r.reg) << what << ": " << r.name << std::hex << " 0x" << after.*r.reg;
  }
}

// Vector by vector: the error code reaches ExceptionData only where the
// processor pushes one, and is removed before IRETQ (a wrong guess either
// way returns through the wrong words).
struct VectorCase {
  uint8_t vector;
  std::optional<uint32_t> errorCode;
};

class ErrorCodeVectors : public InterruptDispatch, public ::testing::WithParamInterface<VectorCase> {};

TEST_P(ErrorCodeVectors, ExceptionDataRipAndResumeAtTheFramesRip) {
  const VectorCase c = GetParam();
  ASSERT_EQ(c.errorCode.has_value(), PushesErrorCode(c.vector));
  const Delivery d = Deliver(platform_, c.vector, c.errorCode, Handler::kRecording);
  ExpectResumedUnchanged(d, "after the handler");
  ASSERT_EQ(gSeen.calls, 1);
  EXPECT_EQ(gSeen.vector, c.vector);
  EXPECT_EQ(gSeen.ranOn, 0);
  EXPECT_EQ(gSeen.record.ExceptionData, c.errorCode.value_or(0));
  EXPECT_EQ(gSeen.record.Rip, d.back.sentinel) << "the interrupted (faulting) instruction";
  EXPECT_EQ(gSeen.record.Rsp, d.back.stackTop);
}

INSTANTIATE_TEST_SUITE_P(Vectors, ErrorCodeVectors,
                         ::testing::Values(VectorCase{0, std::nullopt}, VectorCase{8, 0},
                                           VectorCase{10, 0x28}, VectorCase{11, 0x30}, VectorCase{12, 0x10},
                                           VectorCase{13, 0x18},
                                           VectorCase{14, 0x0B},  // present, write, user
                                           VectorCase{15, std::nullopt}, VectorCase{16, std::nullopt},
                                           VectorCase{17, 0}, VectorCase{18, std::nullopt},
                                           VectorCase{32, std::nullopt}, VectorCase{0xFF, std::nullopt}),
                         [](const auto& info) { return "vector_" + std::to_string(info.param.vector); });

// Every field the routine fills holds what the processor had at the
// interrupt; the record sits where the calling convention and FXSAVE need it.
TEST_F(InterruptDispatch, RecordHoldsTheProcessorStateAtTheInterrupt) {
  constexpr uint8_t kPageFault = 14;
  constexpr uint32_t kErrorCode = 0x2;
  const Delivery d = Deliver(platform_, kPageFault, kErrorCode, Handler::kRecording);
  ExpectResumedUnchanged(d, "page fault");
  ASSERT_EQ(gSeen.calls, 1);
  const EFI_SYSTEM_CONTEXT_X64& r = gSeen.record;
  const GeneralRegisters in = Interrupted();
  // General registers, RAX and RDI included (the stub and the routine saved
  // them before using them).
  const uint64_t general[] = {r.Rax, r.Rbx, r.Rcx, r.Rdx, r.Rsi, r.Rdi, r.Rbp, r.R8,
                              r.R9,  r.R10, r.R11, r.R12, r.R13, r.R14, r.R15};
  const uint64_t expected[] = {in.rax, in.rbx, in.rcx, in.rdx, in.rsi, in.rdi, in.rbp, in.r8,
                               in.r9,  in.r10, in.r11, in.r12, in.r13, in.r14, in.r15};
  for (size_t i = 0; i < std::size(general); ++i) EXPECT_EQ(general[i], expected[i]) << "register " << i;
  EXPECT_EQ(r.Rsp, d.back.stackTop);
  EXPECT_EQ(r.Rip, d.back.sentinel);
  EXPECT_EQ(r.Rflags, d.rflags);
  // Selectors, zero-extended.
  EXPECT_EQ(r.Cs, d.system.segments.cs);
  EXPECT_EQ(r.Ss, d.system.segments.ss);
  EXPECT_EQ(r.Ds, d.system.segments.ds);
  EXPECT_EQ(r.Es, d.system.segments.es);
  EXPECT_EQ(r.Fs, d.system.segments.fs);
  EXPECT_EQ(r.Gs, d.system.segments.gs);
  // Control registers.
  EXPECT_EQ(r.Cr0, d.system.cr0);
  EXPECT_EQ(r.Cr1, 0u);
  EXPECT_EQ(r.Cr2, kFaultAddress);
  EXPECT_EQ(r.Cr3, d.system.cr3);
  EXPECT_EQ(r.Cr4, d.system.cr4);
  EXPECT_EQ(r.Cr8, d.system.cr8);
  // The SGDT and SIDT images, the rest of each field zero.
  uint64_t gdtr[2] = {};
  uint64_t idtr[2] = {};
  std::memcpy(gdtr, &d.system.gdtr, sizeof d.system.gdtr);
  std::memcpy(idtr, &d.system.idtr, sizeof d.system.idtr);
  EXPECT_EQ(r.Gdtr[0], gdtr[0]);
  EXPECT_EQ(r.Gdtr[1], gdtr[1]);
  EXPECT_EQ(r.Idtr[0], idtr[0]);
  EXPECT_EQ(r.Idtr[1], idtr[1]);
  EXPECT_EQ(uint64_t{d.system.idtr.base}, uint64_t{mIdtr.base});
  EXPECT_EQ(r.Ldtr, 0u);
  EXPECT_EQ(r.Tr, 0u) << "no task register is loaded";
  // The FXSAVE image: the processor's x87 control word and MXCSR.
  EXPECT_EQ(r.FxSaveState.Fcw, cr::kX87ControlWordDefault);
  uint32_t mxcsr = 0;
  std::memcpy(&mxcsr, r.FxSaveState.Reserved1, sizeof mxcsr);
  EXPECT_EQ(mxcsr, cr::kMxcsrDefault);
  EXPECT_EQ(r.FxSaveState.Fsw, 0u);
  const uint8_t zeros[16 * 16] = {};
  EXPECT_EQ(std::memcmp(r.FxSaveState.Xmm0, zeros, sizeof zeros), 0)
      << "XMM0-XMM15 as the processor held them";
  // Placement: FxSaveState 16-byte aligned, the record below the frame.
  EXPECT_EQ((gSeen.recordAddress + offsetof(EFI_SYSTEM_CONTEXT_X64, FxSaveState)) % 16, 0u);
  EXPECT_LT(gSeen.recordAddress + sizeof(EFI_SYSTEM_CONTEXT_X64), d.back.stackTop);
}

// Which record fields a handler may change: the restore rules.
struct EditCase {
  const char* name;
  void (*edit)(EFI_SYSTEM_CONTEXT_X64&);
  uint64_t GeneralRegisters::*reg;  // the register that shows the change, if any
  uint64_t value;
};

constexpr uint64_t kNewValue = 0x0BADC0DE0BADC0DE;

const EditCase kEdits[] = {
    {"Rcx", [](EFI_SYSTEM_CONTEXT_X64& r) { r.Rcx = kNewValue; }, &GeneralRegisters::rcx, kNewValue},
    {"Rsi", [](EFI_SYSTEM_CONTEXT_X64& r) { r.Rsi = kNewValue; }, &GeneralRegisters::rsi, kNewValue},
    {"Rbp", [](EFI_SYSTEM_CONTEXT_X64& r) { r.Rbp = kNewValue; }, &GeneralRegisters::rbp, kNewValue},
    {"Rbx", [](EFI_SYSTEM_CONTEXT_X64& r) { r.Rbx = kNewValue; }, &GeneralRegisters::rbx, kNewValue},
    {"Rdx", [](EFI_SYSTEM_CONTEXT_X64& r) { r.Rdx = kNewValue; }, &GeneralRegisters::rdx, kNewValue},
    {"R8", [](EFI_SYSTEM_CONTEXT_X64& r) { r.R8 = kNewValue; }, &GeneralRegisters::r8, kNewValue},
    {"R9", [](EFI_SYSTEM_CONTEXT_X64& r) { r.R9 = kNewValue; }, &GeneralRegisters::r9, kNewValue},
    {"R10", [](EFI_SYSTEM_CONTEXT_X64& r) { r.R10 = kNewValue; }, &GeneralRegisters::r10, kNewValue},
    {"R11", [](EFI_SYSTEM_CONTEXT_X64& r) { r.R11 = kNewValue; }, &GeneralRegisters::r11, kNewValue},
    {"R12", [](EFI_SYSTEM_CONTEXT_X64& r) { r.R12 = kNewValue; }, &GeneralRegisters::r12, kNewValue},
    {"R13", [](EFI_SYSTEM_CONTEXT_X64& r) { r.R13 = kNewValue; }, &GeneralRegisters::r13, kNewValue},
    {"R14", [](EFI_SYSTEM_CONTEXT_X64& r) { r.R14 = kNewValue; }, &GeneralRegisters::r14, kNewValue},
    {"R15", [](EFI_SYSTEM_CONTEXT_X64& r) { r.R15 = kNewValue; }, &GeneralRegisters::r15, kNewValue},
    {"RaxHasNoEffect", [](EFI_SYSTEM_CONTEXT_X64& r) { r.Rax = kNewValue; }, nullptr, 0},
    {"RdiHasNoEffect", [](EFI_SYSTEM_CONTEXT_X64& r) { r.Rdi = kNewValue; }, nullptr, 0},
    {"RipHasNoEffect", [](EFI_SYSTEM_CONTEXT_X64& r) { r.Rip = kNewValue; }, nullptr, 0},
    {"RspHasNoEffect", [](EFI_SYSTEM_CONTEXT_X64& r) { r.Rsp = kNewValue; }, nullptr, 0},
    {"RflagsHasNoEffect", [](EFI_SYSTEM_CONTEXT_X64& r) { r.Rflags = cr::kRflagsReserved1; }, nullptr, 0},
    {"CsHasNoEffect", [](EFI_SYSTEM_CONTEXT_X64& r) { r.Cs = 0x10; }, nullptr, 0},
};

class RecordEdits : public InterruptDispatch, public ::testing::WithParamInterface<EditCase> {};

TEST_P(RecordEdits, TakeEffectOnlyWhereTheRoutineReloads) {
  const EditCase& c = GetParam();
  gEdit = c.edit;
  constexpr uint8_t kVector = 0x30;
  Delivery d = Deliver(platform_, kVector, std::nullopt, Handler::kRecording);
  ASSERT_EQ(gSeen.calls, 1);
  if (c.reg != nullptr) {
    EXPECT_EQ(d.back.registers.*c.reg, c.value);
    d.back.registers.*c.reg = Interrupted().*c.reg;  // the rest is as it was
  }
  ExpectResumedUnchanged(d, c.name);
}

INSTANTIATE_TEST_SUITE_P(Fields, RecordEdits, ::testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

// No handler: the routine dismisses the vector at once, registers and the
// interrupted stack untouched.
TEST_F(InterruptDispatch, VectorWithoutHandlerReturnsWithEverythingUnchanged) {
  constexpr uint8_t kVector = 40;
  const Delivery d = Deliver(platform_, kVector, std::nullopt, Handler::kNone);
  ExpectResumedUnchanged(d, "vector 40");
  EXPECT_EQ(gSeen.calls, 0);
}

TEST_F(InterruptDispatch, ErrorCodeVectorWithoutHandlerDropsTheErrorCode) {
  constexpr uint8_t kVector = 13;
  const Delivery d = Deliver(platform_, kVector, 0x18, Handler::kNone);
  ExpectResumedUnchanged(d, "vector 13, no handler");
  EXPECT_EQ(gSeen.calls, 0);
}

// Code interrupted with the direction flag set: the routine clears it before
// calling a handler (the native-call bridge ends the run on a call with DF
// set), and IRETQ gives the interrupted code its flags back, DF included.
struct DirectionFlagCase {
  const char* name;
  uint8_t vector;
  std::optional<uint32_t> errorCode;
  Handler handler;
};

class DirectionFlagSet : public InterruptDispatch, public ::testing::WithParamInterface<DirectionFlagCase> {};

TEST_P(DirectionFlagSet, TheHandlerRunsAndTheInterruptedCodeGetsItBack) {
  const DirectionFlagCase& c = GetParam();
  GeneralRegisters interrupted = Interrupted();
  interrupted.rflags = cr::Rflags(interrupted.rflags).set_df(true).value();
  const Delivery d = Deliver(platform_, c.vector, c.errorCode, c.handler, nullptr, interrupted);
  ExpectResumedUnchanged(d, c.name);
  EXPECT_TRUE(cr::Rflags(d.back.registers.rflags).df());
  if (c.handler == Handler::kNone) {
    EXPECT_EQ(gSeen.calls, 0);
    return;
  }
  ASSERT_EQ(gSeen.calls, 1);
  EXPECT_EQ(gSeen.vector, c.vector);
  EXPECT_EQ(gSeen.record.Rflags, d.rflags) << "the record holds the interrupted flags, DF set";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DirectionFlagSet,
    ::testing::Values(DirectionFlagCase{"handler", 0x30, std::nullopt, Handler::kRecording},
                      DirectionFlagCase{"handler_error_code", 13, 0x18, Handler::kRecording},
                      DirectionFlagCase{"no_handler", 40, std::nullopt, Handler::kNone}),
    [](const auto& info) { return std::string(info.param.name); });

// The default handler of vectors 0-19: the vector on port 0x80, then a halt
// that never ends (the run cannot make progress any more).
struct StopCase {
  uint8_t vector;
  std::optional<uint32_t> errorCode;
};

class DefaultHandlerStops : public InterruptDispatch, public ::testing::WithParamInterface<StopCase> {};

TEST_P(DefaultHandlerStops, ShowsTheVectorOnPort80AndHalts) {
  const StopCase c = GetParam();
  const Delivery d = Deliver(platform_, c.vector, c.errorCode, Handler::kDefault);
  EXPECT_EQ(d.run.end, sim::RunEnd::kHang) << (d.run.fault ? d.run.fault->detail : "");
  EXPECT_EQ(platform_.machine.bsp().state, sim::RunState::kHalted);
  EXPECT_FALSE(platform_.machine.bsp().system.interruptFlag);
  const auto& log = platform_.machine.devices().post.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].port, chipset::port::kPostCode);
  EXPECT_EQ(log[0].value, c.vector);
}

INSTANTIATE_TEST_SUITE_P(Vectors, DefaultHandlerStops,
                         ::testing::Values(StopCase{0, std::nullopt}, StopCase{13, 0}),
                         [](const auto& info) { return "vector_" + std::to_string(info.param.vector); });

// InitializeIdt alone gives vectors 0-19 the default handler.
TEST_F(InterruptDispatch, DivideErrorStopsWithTheHandlerInitializeIdtInstalled) {
  platform_.AllowHandler(DefaultExceptionHandler);
  bool delivered = false;
  const sim::RunResult run = platform_.machine.Run([&] {
    InitializeIdt();
    cpu::LoadIdtr(&mIdtr);
    sim::Machine& m = sim::Machine::Current();
    sim::Machine::InterruptReturn back{};
    delivered = m.DeliverInterrupt(m.CurrentProcessor(), 0, std::nullopt, Interrupted(), &back);
  });
  EXPECT_FALSE(delivered) << "the handler never returns";
  EXPECT_EQ(platform_.machine.bsp().state, sim::RunState::kHalted);
  ASSERT_EQ(platform_.machine.devices().post.log().size(), 1u);
  EXPECT_EQ(platform_.machine.devices().post.log()[0].value, 0u);
  EXPECT_EQ(run.end, sim::RunEnd::kHang);
}

// Exit boot services points the gates at mIretStub: a gate that does
// returns at once, whatever the handler table holds.
TEST_F(InterruptDispatch, GateAtTheReturnRoutineReturnsAtOnce) {
  constexpr uint8_t kVector = 0x21;
  const Delivery d = Deliver(platform_, kVector, std::nullopt, Handler::kRecording, [] {
    const emu_test::GateWords gate = emu_test::EncodeGate(mIretStub, cpu::ReadCs(), emu_test::kInterruptGate);
    auto* gates = reinterpret_cast<uint64_t*>(mIdtr.base);
    gates[2 * kVector] = gate.low;
    gates[2 * kVector + 1] = gate.high;
  });
  ExpectResumedUnchanged(d, "iretq routine");
  EXPECT_EQ(gSeen.calls, 0);
}

}  // namespace
}  // namespace interrupts_test
