// Machine code that native code writes at an address where an earlier
// machine's emulated code ran (as each boot's InitializeIdt copies the
// interrupt entry into pool memory): the processor's engine, kept from one
// machine to the next, must run the new bytes, not what it translated before.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "sim/machine/machine.h"
#include "sim/memory/arena.h"
#include "tests/sim/emu/engine_fixture.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace {

constexpr uint8_t kVector = 0x40;
constexpr uint8_t kMovBlImmediate = 0xB3;  // mov bl, imm8
constexpr uint8_t kRexW = 0x48;
constexpr uint8_t kIret = 0xCF;  // with REX.W: iretq
constexpr uint64_t kIdtOffset = 0x1000;

struct Outcome {
  uint64_t codeAddress = 0;
  uint8_t bl = 0;
};

// A fresh machine writes "mov bl, value; iretq" into an arena page, points
// the gate of kVector at it and takes the interrupt.
Outcome RunHandlerThatLoads(uint8_t value) {
  sim::Machine machine(testing_support::Processors({0}));
  Outcome out;
  const sim::RunResult run = machine.Run([&] {
    const uint64_t page = sim::Arena::Get().AllocatePages(2, UINT32_MAX);
    const uint8_t code[] = {kMovBlImmediate, value, kRexW, kIret};
    std::memcpy(reinterpret_cast<void*>(page), code, sizeof code);
    const emu_test::GateWords gate = emu_test::EncodeGate(page, cpu::ReadCs(), emu_test::kInterruptGate);
    auto* idt = reinterpret_cast<uint64_t*>(page + kIdtOffset);
    idt[2 * kVector] = gate.low;
    idt[2 * kVector + 1] = gate.high;
    const cpu::DescriptorTablePointer idtr{static_cast<uint16_t>(256 * emu_test::kGateBytes - 1),
                                           page + kIdtOffset};
    cpu::LoadIdtr(&idtr);
    sim::Machine& m = sim::Machine::Current();
    sim::Machine::InterruptReturn back{};
    if (m.DeliverInterrupt(m.CurrentProcessor(), kVector, std::nullopt, {}, &back)) {
      out.codeAddress = page;
      out.bl = static_cast<uint8_t>(back.registers.rbx);
    }
  });
  EXPECT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "") << run.waits;
  return out;
}

TEST(RewrittenCode, ANewMachineRunsTheBytesNativeCodeWroteThere) {
  const Outcome first = RunHandlerThatLoads(1);
  const Outcome second = RunHandlerThatLoads(2);
  ASSERT_NE(first.codeAddress, 0u);
  ASSERT_EQ(second.codeAddress, first.codeAddress) << "the arena hands out the same page again";
  EXPECT_EQ(first.bl, 1);
  EXPECT_EQ(second.bl, 2);
}

}  // namespace
