// The machine's bridge from emulated code into native code keeps the calling
// convention: a call with DF set or a misaligned stack ends the run as a
// calling-convention fault before the native function runs, and a return
// leaves the volatile registers changed, as a real callee may, and the
// preserved ones as they were. Driven through TestNativeCallProbe.
#include <gtest/gtest.h>

#include <string>

#include "machine_fixtures.h"
#include "platform/control_registers.h"
#include "tests/sim/emu/engine_fixture.h"

namespace {

using emu_test::AddressOf;
using sim::emu::GeneralRegisters;
using sim::emu::VectorRegister;
using testing_support::Processors;

constexpr uint8_t kVector = 0x30;
constexpr uint16_t kFirmwareCodeSelector = 0x38;
constexpr uint64_t kResult = 0x00C0FFEE00C0FFEE;
constexpr uint64_t kMisaligned = 8;  // RSP + 8 at 8 modulo 16 at the call
constexpr uint64_t kArithmeticFlags =
    cr::Rflags().set_cf(true).set_pf(true).set_af(true).set_zf(true).set_sf(true).set_of(true).value();
constexpr unsigned kVolatileXmm = 6;  // XMM0-XMM5

constinit int gCalls = 0;

extern "C" EFIAPI uint64_t ProbeTarget() {
  ++gCalls;
  return kResult;
}

// The code the probe interrupts: R12 and R13 tell it how to call.
GeneralRegisters Interrupted(uint64_t lowerBy, uint64_t flagsAtCall) {
  GeneralRegisters r{};
  r.rax = 0xA0;
  r.rbx = 0xB0;
  r.rcx = 0xC0;
  r.rdx = 0xD0;
  r.rsi = 0x51;
  r.rdi = 0xD1;
  r.rbp = 0xBE;
  r.r8 = 0x08;
  r.r9 = 0x09;
  r.r10 = 0x10;
  r.r11 = 0x11;
  r.r12 = lowerBy;
  r.r13 = flagsAtCall;
  r.r14 = 0x14;
  r.r15 = 0x15;
  r.rflags = cr::kRflagsReserved1;
  return r;
}

struct Probe {
  sim::RunResult run;
  bool delivered = false;
  sim::Machine::InterruptReturn back{};
  VectorRegister xmm[sim::emu::kVectorRegisterCount] = {};  // at the sentinel
  uint64_t interruptedRflags = 0;                           // as the delivery log has them
};

Probe RunProbe(const GeneralRegisters& interrupted) {
  sim::Machine machine(Processors({0}));
  gCalls = 0;
  machine.RegisterNative(AddressOf(&ProbeTarget), [](const sim::NativeCall&) { return ProbeTarget(); });
  Probe probe;
  probe.run = machine.Run([&] {
    const emu_test::GateWords gate =
        emu_test::EncodeGate(AddressOf(TestNativeCallProbe), kFirmwareCodeSelector, emu_test::kInterruptGate);
    cpu::WritePhysical64(EMU_TEST_IDT + kVector * emu_test::kGateBytes, gate.low);
    cpu::WritePhysical64(EMU_TEST_IDT + kVector * emu_test::kGateBytes + 8, gate.high);
    cpu::WritePhysical64(EMU_TEST_INTERRUPT_HANDLER_SLOT, AddressOf(&ProbeTarget));
    const cpu::DescriptorTablePointer idtr{static_cast<uint16_t>(256 * emu_test::kGateBytes - 1),
                                           EMU_TEST_IDT};
    cpu::LoadIdtr(&idtr);
    sim::Machine& m = sim::Machine::Current();
    sim::Processor& p = m.CurrentProcessor();
    probe.delivered = m.DeliverInterrupt(p, kVector, std::nullopt, interrupted, &probe.back);
    for (unsigned i = 0; i < sim::emu::kVectorRegisterCount; ++i) {
      probe.xmm[i] = m.VectorRegisterOf(p, i);
    }
  });
  if (!machine.interrupt_deliveries().empty()) {
    probe.interruptedRflags = machine.interrupt_deliveries().front().interrupted.rflags;
  }
  return probe;
}

TEST(NativeCallBridge, ReturnsWithTheVolatileRegistersChangedAndThePreservedOnesKept) {
  constexpr uint64_t kFlagsAtCall = cr::kRflagsReserved1 | cr::Rflags().set_cf(true).set_zf(true).value();
  const GeneralRegisters in = Interrupted(0, kFlagsAtCall);
  const Probe probe = RunProbe(in);
  ASSERT_EQ(probe.run.end, sim::RunEnd::kCompleted) << (probe.run.fault ? probe.run.fault->detail : "");
  ASSERT_TRUE(probe.delivered);
  ASSERT_EQ(gCalls, 1);
  const GeneralRegisters& out = probe.back.registers;
  EXPECT_EQ(out.rax, kResult);
  // Each volatile register changed, and no two alike (a reload from the
  // wrong slot would otherwise pass).
  const uint64_t GeneralRegisters::*volatiles[] = {&GeneralRegisters::rcx, &GeneralRegisters::rdx,
                                                   &GeneralRegisters::r8,  &GeneralRegisters::r9,
                                                   &GeneralRegisters::r10, &GeneralRegisters::r11};
  for (size_t i = 0; i < std::size(volatiles); ++i) {
    EXPECT_NE(out.*volatiles[i], in.*volatiles[i]) << "volatile register " << i;
    for (size_t j = 0; j < i; ++j) EXPECT_NE(out.*volatiles[i], out.*volatiles[j]) << i << " and " << j;
  }
  // The flags the callee left: every arithmetic flag flipped, DF clear.
  EXPECT_EQ((out.rbx ^ kFlagsAtCall) & kArithmeticFlags, kArithmeticFlags);
  EXPECT_FALSE(cr::Rflags(out.rbx).df());
  // The preserved registers, and RIP, RSP and RFLAGS through IRETQ.
  EXPECT_EQ(out.rsi, in.rsi);
  EXPECT_EQ(out.rdi, in.rdi);
  EXPECT_EQ(out.rbp, in.rbp);
  EXPECT_EQ(out.r12, in.r12);
  EXPECT_EQ(out.r13, in.r13);
  EXPECT_EQ(out.r14, in.r14);
  EXPECT_EQ(out.r15, in.r15);
  EXPECT_EQ(out.rip, probe.back.sentinel);
  EXPECT_EQ(out.rsp, probe.back.stackTop);
  EXPECT_EQ(out.rflags, probe.interruptedRflags);
  // XMM0-XMM5 changed (the processor held zero in all sixteen) and no two
  // alike; XMM6-XMM15 kept.
  for (unsigned i = 0; i < sim::emu::kVectorRegisterCount; ++i) {
    if (i >= kVolatileXmm) {
      EXPECT_EQ(probe.xmm[i], VectorRegister{}) << "xmm" << i;
      continue;
    }
    EXPECT_NE(probe.xmm[i], VectorRegister{}) << "xmm" << i;
    for (unsigned j = 0; j < i; ++j) EXPECT_NE(probe.xmm[i], probe.xmm[j]) << "xmm" << i << " and xmm" << j;
  }
}

// A call against the convention stops the run at the call, on the caller's
// processor, before the native function runs.
struct BreachCase {
  const char* name;
  uint64_t lowerBy;
  uint64_t flagsAtCall;
  const char* says;
};

class NativeCallBreach : public ::testing::TestWithParam<BreachCase> {};

TEST_P(NativeCallBreach, EndsTheRunAsACallingConventionFault) {
  const BreachCase c = GetParam();
  const Probe probe = RunProbe(Interrupted(c.lowerBy, c.flagsAtCall));
  ASSERT_EQ(probe.run.end, sim::RunEnd::kFault);
  ASSERT_TRUE(probe.run.fault.has_value());
  EXPECT_EQ(probe.run.fault->kind, sim::FaultKind::kCallingConvention) << probe.run.fault->detail;
  EXPECT_EQ(probe.run.fault->processor, 0);
  EXPECT_EQ(probe.run.fault->rip, AddressOf(&ProbeTarget));
  EXPECT_NE(probe.run.fault->detail.find(c.says), std::string::npos) << probe.run.fault->detail;
  EXPECT_EQ(gCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Breaches, NativeCallBreach,
    ::testing::Values(BreachCase{"direction_flag_set", 0,
                                 cr::Rflags(cr::kRflagsReserved1).set_df(true).value(), "direction flag"},
                      BreachCase{"stack_misaligned", kMisaligned, cr::kRflagsReserved1, "aligned"},
                      BreachCase{"both", kMisaligned, cr::Rflags(cr::kRflagsReserved1).set_df(true).value(),
                                 "direction flag"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
