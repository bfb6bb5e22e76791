// Machine code on simulated processors, end to end: a start-up IPI runs a
// trampoline from real mode into long mode and hands over to native code on
// the processor's own context (which may return into the emulated routine or
// never return), and an interrupt delivered through a processor's IDT runs
// an emulated stub whose native handler changes the saved record before
// IRETQ resumes the interrupted code at its sentinel.
#include <gtest/gtest.h>

#include <cstring>

#include "machine_fixtures.h"
#include "sim/devices/board_devices.h"
#include "tests/sim/emu/engine_fixture.h"

namespace {

using emu_test::AddressOf;
using testing_support::Processors;

// The eight bytes differ, so a lost upper half or misplaced byte shows in the result.
// HandOverTarget must yield 0x0102030405060708 * 3 + 0x1111 = 0x0306090C0F122629.
constexpr uint64_t kArgument1 = 0x0102030405060708;
constexpr uint64_t kArgument2 = 0x1111;

// Where the trampoline's data fields sit once it is copied to its page.
uint64_t Copied(const uint8_t* label) {
  // The copy keeps every offset: a label 0x40 bytes into the trampoline lands at the base plus
  // 0x40. Fields must be written at this address, as a write to the linked original would not
  // reach the copy.
  return EMU_TEST_TRAMPOLINE_BASE + (AddressOf(label) - AddressOf(TestTrampoline));
}

// Shared between processors: the started one increments it, the waiting one polls it, so it needs
// a reset before each run.
constinit volatile uint32_t gArrived = 0;
constinit int gRanOn = -1;
constinit uint64_t gCallRsp = 0;

// The factor 3 makes swapped arguments give a different result. The index is stored before the
// increment, because the increment releases the waiting processor.
extern "C" EFIAPI uint64_t HandOverTarget(uint64_t first, uint64_t second) {
  gRanOn = sim::Machine::Current().CurrentProcessor().index();
  cpu::LockedIncrement32(&gArrived);
  return first * 3 + second;
}

extern "C" EFIAPI uint64_t HandOverForGood(uint64_t, uint64_t) {
  gRanOn = sim::Machine::Current().CurrentProcessor().index();
  cpu::LockedIncrement32(&gArrived);
  // The increment has to come before this halt, or the test's polling loop would never end.
  cpu::DisableInterruptsAndHaltForever();
}

struct HandOverCase {
  const char* name;
  EFIAPI uint64_t (*target)(uint64_t, uint64_t);
  bool returns;
};

class HandOver : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(HandOver, StartupRunsTheTrampolineIntoNativeCodeOnTheProcessor) {
  const HandOverCase c = GetParam();
  // APIC ID 3 differs from index 1, so the check of gRanOn cannot pass by confusing the two.
  sim::Machine machine(Processors({0, 3}));
  gArrived = 0;
  gRanOn = -1;
  const uint64_t target = AddressOf(c.target);
  // The emulated call to this address lands in the lambda, which takes the arguments from RCX and
  // RDX. RSP is recorded before the target is called, since one of the targets never comes back.
  machine.RegisterNative(target, [&c](const sim::NativeCall& call) {
    gCallRsp = call.rsp;
    return c.target(call.rcx, call.rdx);
  });
  uint64_t result = 0;
  auto run = machine.Run([&] {
    const uint32_t length = static_cast<uint32_t>(AddressOf(TestTrampolineEnd) - AddressOf(TestTrampoline));
    // The copy comes first: done after the field writes below, it would overwrite them with the
    // template's contents.
    cpu::CopyToPhysical(EMU_TEST_TRAMPOLINE_BASE, TestTrampoline, length);
    // The field holds 32 bits, so the page-table root must lie below 4 GiB. The started processor
    // then uses the same page tables as this one.
    cpu::WritePhysical32(Copied(TestTrampolineCr3), static_cast<uint32_t>(cpu::ReadCr3()));
    cpu::WritePhysical64(Copied(TestTrampolineStack), EMU_TEST_STACK_TOP);
    cpu::WritePhysical64(Copied(TestTrampolineTarget), target);
    cpu::WritePhysical64(Copied(TestTrampolineArgument1), kArgument1);
    cpu::WritePhysical64(Copied(TestTrampolineArgument2), kArgument2);
    // INIT leaves the other processor waiting for a start-up IPI. The fields must be complete by
    // the time that IPI goes out, because the trampoline reads them from then on.
    testing_support::SendInit();
    testing_support::SendStartup(EMU_TEST_STARTUP_VECTOR);
    while (cpu::SharedLoad32(&gArrived) == 0) cpu::Pause();
    // gArrived is raised inside the native function, before its return value can be stored. The
    // delay leaves time for the routine to store the result and halt.
    sim::Machine::Current().Delay(10);
    result = cpu::ReadPhysical64(Copied(TestTrampolineResult));
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "") << run.waits;
  EXPECT_EQ(gRanOn, 1) << "native code ran on the started processor's context";
  // The entry routine aligned its stack to 16 and called: the return address
  // sits 8 modulo 16, below the callee's home area.
  EXPECT_EQ(gCallRsp, EMU_TEST_STACK_TOP - EMU_TEST_SHADOW_SPACE - sizeof(uint64_t));
  // A target that never returns gives the routine nothing to store, so the result field still
  // reads 0.
  EXPECT_EQ(result, c.returns ? kArgument1 * 3 + kArgument2 : 0u);
  EXPECT_EQ(machine.processor(1).state, sim::RunState::kHalted);
  EXPECT_EQ(machine.processor(1).system.segments.cs, EMU_TEST_CODE64_SELECTOR);
}

INSTANTIATE_TEST_SUITE_P(Targets, HandOver,
                         ::testing::Values(HandOverCase{"returns_into_the_routine", &HandOverTarget, true},
                                           HandOverCase{"never_returns", &HandOverForGood, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The record the stub builds: 15 saved registers, R15 lowest, RAX highest.
constexpr int kSavedRax = 14;
constexpr uint64_t kChangedRax = 0xFEEDFACE;

constinit uint64_t gSeenErrorCode = 0;
constinit int gHandlerRanOn = -1;

extern "C" EFIAPI void MachineInterruptHandler(uint64_t* record, uint64_t* errorCode) {
  gHandlerRanOn = sim::Machine::Current().CurrentProcessor().index();
  gSeenErrorCode = *errorCode;
  // Index 14 is byte offset 112 in the record. The stub reloads RAX from there, so the change
  // outlives the handler.
  record[kSavedRax] = kChangedRax;
}

TEST(InterruptDelivery, ThroughTheGateStubAndNativeHandlerBackToTheSentinel) {
  // Vector 13 is the general-protection exception, which pushes an error code, so the gate must
  // lead to the stub that expects one.
  constexpr uint8_t kVector = 13;
  constexpr uint32_t kErrorCode = 0x18;
  constexpr uint16_t kFirmwareCodeSelector = 0x38;
  sim::Machine machine(Processors({0, 1}));
  gHandlerRanOn = -1;
  // The handler returns nothing but the bridge needs a value. The 0 does not reach the interrupted
  // code, whose RAX comes from the record.
  machine.RegisterNative(AddressOf(&MachineInterruptHandler), [](const sim::NativeCall& call) {
    MachineInterruptHandler(reinterpret_cast<uint64_t*>(call.rcx), reinterpret_cast<uint64_t*>(call.rdx));
    return uint64_t{0};
  });
  sim::emu::GeneralRegisters interrupted{};
  interrupted.rax = 0x1234;
  interrupted.rbx = 0xB0B;
  interrupted.r15 = 0xF15;
  // 0x202 is the interrupt flag (bit 9) plus bit 1, which always reads as set.
  interrupted.rflags = 0x202;
  bool delivered = false;
  sim::Machine::InterruptReturn back{};
  auto run = machine.Run([&] {
    const emu_test::GateWords gate = emu_test::EncodeGate(AddressOf(TestInterruptStubWithErrorCode),
                                                          kFirmwareCodeSelector, emu_test::kInterruptGate);
    cpu::WritePhysical64(EMU_TEST_IDT + kVector * emu_test::kGateBytes, gate.low);
    cpu::WritePhysical64(EMU_TEST_IDT + kVector * emu_test::kGateBytes + 8, gate.high);
    cpu::WritePhysical64(EMU_TEST_INTERRUPT_HANDLER_SLOT, AddressOf(&MachineInterruptHandler));
    // The limit is the offset of the table's last byte: 256 gates of 16 bytes give 4095.
    const cpu::DescriptorTablePointer idtr{static_cast<uint16_t>(256 * emu_test::kGateBytes - 1),
                                           EMU_TEST_IDT};
    cpu::LoadIdtr(&idtr);
    sim::Machine& m = sim::Machine::Current();
    delivered = m.DeliverInterrupt(m.CurrentProcessor(), kVector, kErrorCode, interrupted, &back);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "") << run.waits;
  ASSERT_TRUE(delivered);
  EXPECT_EQ(gHandlerRanOn, 0);
  EXPECT_EQ(gSeenErrorCode, kErrorCode);
  EXPECT_EQ(back.registers.rip, back.sentinel);
  EXPECT_EQ(back.registers.rsp, back.stackTop) << "IRETQ restored the interrupted stack";
  EXPECT_EQ(back.registers.rax, kChangedRax) << "the handler's change to the record took effect";
  // The handler leaves RBX and R15 alone, so their return shows that the stub saves and reloads
  // each in the same slot.
  EXPECT_EQ(back.registers.rbx, interrupted.rbx);
  EXPECT_EQ(back.registers.r15, interrupted.r15);
}

TEST(InterruptDelivery, NoPresentGateIsRefused) {
  sim::Machine machine(Processors({0}));
  // Starts as true so that the final check needs an actual refusal.
  bool delivered = true;
  auto run = machine.Run([&] {
    const cpu::DescriptorTablePointer idtr{static_cast<uint16_t>(256 * emu_test::kGateBytes - 1),
                                           EMU_TEST_IDT};
    cpu::LoadIdtr(&idtr);
    sim::Machine& m = sim::Machine::Current();
    sim::Machine::InterruptReturn back{};
    // Vector 0x20 selects offset 0x200, well inside the limit, so it is the entry itself that
    // causes the refusal and not the table's size.
    delivered = m.DeliverInterrupt(m.CurrentProcessor(), 0x20, std::nullopt, {}, &back);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_FALSE(delivered);
}

}  // namespace

namespace {

TEST(EmulatedFault, IsReportedWithProcessorRipAndException) {
  // The leading nop puts ud2 at offset 1, so a correct RIP differs from the routine's start and
  // from a zero default.
  static constexpr uint8_t kInvalidOpcode[] = {0x90, 0x0F, 0x0B};  // nop; ud2
  constexpr int kInvalidOpcodeVector = 6;
  sim::Machine machine(Processors({0, 5}));
  auto run = machine.Run([] {
    cpu::CopyToPhysical(testing_support::kStartupPage, kInvalidOpcode, sizeof kInvalidOpcode);
    testing_support::SendInit();
    testing_support::SendStartup(testing_support::kStartupVector);
    // This processor never finishes, so the run cannot complete before the other one faults.
    for (;;) sim::Machine::Current().Delay(100);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kFault);
  ASSERT_TRUE(run.fault.has_value());
  EXPECT_EQ(run.fault->kind, sim::FaultKind::kEmulatedException);
  EXPECT_EQ(run.fault->processor, 1);
  EXPECT_EQ(run.fault->vector, kInvalidOpcodeVector);
  // In real mode the RIP is the offset within CS (0x0100 for vector 1).
  EXPECT_EQ(run.fault->rip, 1u) << run.fault->detail;
  EXPECT_NE(run.fault->detail.find("0x100:0x1"), std::string::npos) << run.fault->detail;
}

}  // namespace

namespace {

TEST(EmulatedPorts, ReachTheDevicesAndTheTraceLikeTheSeamsOwn) {
  static constexpr uint8_t kPostAndHalt[] = {0xB0, 0x55, 0xE6, 0x80,
                                             0xF4};  // mov al, 0x55; out 0x80, al; hlt
  sim::MachineConfig config = Processors({0, 1});
  // Must be set before the machine is built from this configuration.
  config.trace = true;
  sim::Machine machine(config);
  auto run = machine.Run([] {
    cpu::CopyToPhysical(testing_support::kStartupPage, kPostAndHalt, sizeof kPostAndHalt);
    testing_support::SendInit();
    testing_support::SendStartup(testing_support::kStartupVector);
    // Keeps the run going while the other processor starts, writes the port and halts.
    sim::Machine::Current().Delay(100);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << run.waits;
  // Exactly one entry is required, which also guards the indexing below.
  ASSERT_EQ(machine.devices().post.log().size(), 1u);
  EXPECT_EQ(machine.devices().post.log()[0].value, 0x55u);
  EXPECT_EQ(machine.devices().post.log()[0].processor, 1);
  bool traced = false;
  for (const auto& line : machine.trace()) traced |= line.find("cpu1 out8 0x80 <- 0x55") != std::string::npos;
  EXPECT_TRUE(traced);
}

}  // namespace
