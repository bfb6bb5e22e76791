// The emulator runs the tests' own start-up trampoline from a start-up
// vector in real mode through protected mode and paging into long mode, and
// the 64-bit entry routine's call into native code stops the engine with the
// target, arguments and stack the routine set. A corrupted trampoline byte
// stops with the fault at the instruction that meets it.
#include <gtest/gtest.h>

#include "platform/control_registers.h"
#include "platform/cpu.h"
#include "platform/msr.h"
#include "sim/emu/x86.h"
#include "tests/sim/emu/engine_fixture.h"

namespace emu_test {
namespace {

using sim::emu::StopKind;

extern "C" EFIAPI uint64_t TestNativeTarget(uint64_t first, uint64_t second) {
  return first * 3 + second;
}

constexpr uint8_t kUd2[] = {0x0F, 0x0B};  // an invalid opcode
constexpr uint64_t kArgument1 = 0x1122334455667788;
constexpr uint64_t kArgument2 = 0x0000000076543210;
constexpr uint64_t kEferLongModeActive = msr::Efer().set_lma(true).value();

class StartupTest : public EngineTest {
 protected:
  uint64_t Offset(const uint8_t* label) const { return AddressOf(label) - AddressOf(TestTrampoline); }
  uint64_t Copied(const uint8_t* label) const { return EMU_TEST_TRAMPOLINE_BASE + Offset(label); }

  // Copies the trampoline to its base and fills its data fields.
  void InstallTrampoline() {
    std::memcpy(Low(EMU_TEST_TRAMPOLINE_BASE), TestTrampoline, Offset(TestTrampolineEnd));
    Poke<uint32_t>(Copied(TestTrampolineCr3), static_cast<uint32_t>(cr3_));
    Poke<uint64_t>(Copied(TestTrampolineStack), EMU_TEST_STACK_TOP);
    Poke<uint64_t>(Copied(TestTrampolineTarget), AddressOf(&TestNativeTarget));
    Poke<uint64_t>(Copied(TestTrampolineArgument1), kArgument1);
    Poke<uint64_t>(Copied(TestTrampolineArgument2), kArgument2);
    host_.msrs[EMU_TEST_MSR_EFER] = 0;
  }

  // The state INIT leaves: CR0 at its reset value, everything else clear.
  static sim::ArchRegisters InitState() {
    sim::ArchRegisters state{};
    state.cr0 = cr::kCr0ResetValue;
    return state;
  }
};

TEST_F(StartupTest, TrampolineReachesNativeCodeInLongModeAndResumesAfterIt) {
  InstallTrampoline();
  engine_->StartAtStartupVector(EMU_TEST_STARTUP_VECTOR, InitState());

  const sim::emu::Stop call = engine_->Run(kBudget);
  ASSERT_EQ(call.kind, StopKind::kNativeCall) << call.detail;
  EXPECT_EQ(call.rip, AddressOf(&TestNativeTarget));
  EXPECT_GT(call.instructions, 20u);
  const sim::emu::GeneralRegisters r = engine_->general();
  EXPECT_EQ(r.rcx, kArgument1);
  EXPECT_EQ(r.rdx, kArgument2);
  // 16-byte aligned before the call: the return address sits at 8 modulo 16,
  // below the callee's home area.
  EXPECT_EQ(r.rsp, EMU_TEST_STACK_TOP - EMU_TEST_SHADOW_SPACE - sizeof(uint64_t));
  EXPECT_EQ(engine_->read_stack64(r.rsp), AddressOf(TestLongModeEntryReturn));

  // What the trampoline did on the way: its own GDT, paging, long mode.
  const sim::ArchRegisters s = engine_->system();
  const cpu::DescriptorTablePointer gdtr = s.gdtr;  // packed: compare copies
  const uint64_t gdtBase = gdtr.base;
  const uint16_t gdtLimit = gdtr.limit;
  EXPECT_EQ(gdtBase, Copied(TestTrampolineGdt));
  EXPECT_EQ(gdtLimit, EMU_TEST_GDT_ENTRIES * sizeof(uint64_t) - 1);
  EXPECT_EQ(s.segments.cs, EMU_TEST_CODE64_SELECTOR);
  EXPECT_EQ(s.segments.ss, EMU_TEST_DATA_SELECTOR);
  EXPECT_EQ(s.cr3, cr3_);
  EXPECT_EQ(s.cr0 & (EMU_TEST_CR0_PE | EMU_TEST_CR0_PG), uint64_t{EMU_TEST_CR0_PE | EMU_TEST_CR0_PG});
  EXPECT_EQ(s.efer, uint64_t{EMU_TEST_EFER_LME} | kEferLongModeActive);
  // The EFER read-modify-write reached the host.
  EXPECT_EQ(host_.log, (std::vector<std::string>{"wrmsr 0xc0000080 = 0x100"}));

  const uint64_t result = TestNativeTarget(r.rcx, r.rdx);
  engine_->ReturnFromNativeCall(result);
  const sim::emu::Stop halt = engine_->Run(kBudget);
  ASSERT_EQ(halt.kind, StopKind::kHalted) << halt.detail;
  EXPECT_EQ(halt.rip, AddressOf(TestLongModeEntryHalted));
  EXPECT_EQ(Peek<uint64_t>(Copied(TestTrampolineResult)), kArgument1 * 3 + kArgument2);
  EXPECT_EQ(engine_->general().rsp, EMU_TEST_STACK_TOP);
}

TEST_F(StartupTest, EachStartupRunsTheTrampolineAsItIsNow) {
  InstallTrampoline();
  engine_->StartAtStartupVector(EMU_TEST_STARTUP_VECTOR, InitState());
  ASSERT_EQ(engine_->Run(kBudget).kind, StopKind::kNativeCall);

  // INIT, then new bytes natively written over the start: the engine starts
  // in real mode again and runs what is there now, not what it ran before.
  std::memcpy(Low(EMU_TEST_TRAMPOLINE_BASE), kUd2, sizeof kUd2);
  engine_->StartAtStartupVector(EMU_TEST_STARTUP_VECTOR, InitState());
  EXPECT_EQ(engine_->system().efer, 0u);
  EXPECT_EQ(engine_->system().cr0, cr::kCr0ResetValue);
  const sim::emu::Stop stop = engine_->Run(kBudget);
  ASSERT_EQ(stop.kind, StopKind::kException) << stop.detail;
  EXPECT_EQ(stop.vector, sim::emu::x86::kInvalidOpcode);
  EXPECT_EQ(stop.rip, 0u);
  EXPECT_EQ(engine_->system().segments.cs, EMU_TEST_STARTUP_SEGMENT);
}

// Bytes of the trampoline (or of its GDT) replaced before the start.
struct Corruption {
  const char* name;
  const uint8_t* label;  // where in the trampoline
  uint64_t offset;       // from that label
  std::vector<uint8_t> bytes;
  int vector;
  const uint8_t* faulting;  // the instruction that meets the corruption
  bool realMode;            // RIP then counts from the trampoline's base
};
void PrintTo(const Corruption& c, std::ostream* os) {
  *os << c.name;
}

// The access byte of a descriptor with its present bit cleared.
constexpr uint8_t NotPresent(uint64_t descriptor) {
  constexpr unsigned kBitsPerByte = 8;
  return static_cast<uint8_t>((descriptor >> (EMU_TEST_DESCRIPTOR_PRESENT_BYTE * kBitsPerByte)) &
                              ~uint64_t{EMU_TEST_DESCRIPTOR_PRESENT_BIT});
}

const Corruption kCorruptions[] = {
    {"FirstInstructionInvalid",
     TestTrampoline,
     0,
     {kUd2[0], kUd2[1]},
     sim::emu::x86::kInvalidOpcode,
     TestTrampoline,
     true},
    {"CodeSegment32NotPresent",
     TestTrampolineGdt,
     EMU_TEST_CODE32_SELECTOR + EMU_TEST_DESCRIPTOR_PRESENT_BYTE,
     {NotPresent(EMU_TEST_CODE32_DESCRIPTOR)},
     sim::emu::x86::kSegmentNotPresent,
     TestTrampolineJumpTo32,
     true},
    {"CodeSegment64NotPresent",
     TestTrampolineGdt,
     EMU_TEST_CODE64_SELECTOR + EMU_TEST_DESCRIPTOR_PRESENT_BYTE,
     {NotPresent(EMU_TEST_CODE64_DESCRIPTOR)},
     sim::emu::x86::kSegmentNotPresent,
     TestTrampolineJumpTo64,
     false},
};

class CorruptedTrampolineTest : public StartupTest, public ::testing::WithParamInterface<Corruption> {};

TEST_P(CorruptedTrampolineTest, StopsWithTheFaultAtTheInstructionThatMeetsIt) {
  const Corruption& c = GetParam();
  InstallTrampoline();
  std::memcpy(Low(Copied(c.label) + c.offset), c.bytes.data(), c.bytes.size());
  engine_->StartAtStartupVector(EMU_TEST_STARTUP_VECTOR, InitState());

  const sim::emu::Stop stop = engine_->Run(kBudget);
  ASSERT_EQ(stop.kind, StopKind::kException) << stop.detail;
  EXPECT_EQ(stop.vector, c.vector);
  const uint64_t expected = c.realMode ? Offset(c.faulting) : Copied(c.faulting);
  EXPECT_EQ(stop.rip, expected) << stop.detail;
  EXPECT_NE(stop.detail.find("cs:rip"), std::string::npos) << stop.detail;
}

INSTANTIATE_TEST_SUITE_P(Trampoline, CorruptedTrampolineTest, ::testing::ValuesIn(kCorruptions),
                         [](const ::testing::TestParamInfo<Corruption>& info) { return info.param.name; });

}  // namespace
}  // namespace emu_test
