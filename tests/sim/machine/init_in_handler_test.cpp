// INIT that reaches a processor inside a native interrupt handler ends that
// handler path for good: once a start-up IPI has started the processor
// again, a fault of its native code is delivered through its IDT afresh
// instead of being taken for a fault inside the abandoned handler.
#include <gtest/gtest.h>

#include "test_startup.h"

namespace {

using emu_test::AddressOf;
using namespace testing_support;

constexpr uint8_t kGeneralProtection = 13;
constexpr uint32_t kUnimplementedMsr = 0xC0DE0001;  // no board defines it

constinit volatile uint32_t gHandlerEntries = 0;
constinit volatile uint32_t gNeverWritten = 0;
constinit volatile uint32_t gTargetEntries = 0;

// The native handler the test stub calls: the first entry never returns
// (it waits on a word nobody writes, so INIT finds it there); later ones
// return at once.
extern "C" EFIAPI void SpinOnceHandler(uint64_t* /*record*/, uint64_t* /*errorCode*/) {
  cpu::LockedIncrement32(&gHandlerEntries);
  if (cpu::SharedLoad32(&gHandlerEntries) > 1) return;
  while (cpu::SharedLoad32(&gNeverWritten) == 0) cpu::Pause();
}

// Where the started processor's native code begins: loads the test IDT and
// reads an MSR the board does not implement (#GP).
extern "C" EFIAPI uint64_t FaultingTarget(uint64_t, uint64_t) {
  cpu::LockedIncrement32(&gTargetEntries);
  LoadTestIdt();
  return cpu::ReadMsr(kUnimplementedMsr);
}

TEST(InitInsideAHandler, EndsTheDeliverySoThatTheRestartedProcessorTakesANewOne) {
  sim::Machine machine(Processors({0, 1}));
  gHandlerEntries = 0;
  gNeverWritten = 0;
  gTargetEntries = 0;
  machine.RegisterNative(AddressOf(&FaultingTarget),
                         [](const sim::NativeCall& call) { return FaultingTarget(call.rcx, call.rdx); });
  machine.RegisterNative(AddressOf(&SpinOnceHandler), [](const sim::NativeCall& call) {
    SpinOnceHandler(reinterpret_cast<uint64_t*>(call.rcx), reinterpret_cast<uint64_t*>(call.rdx));
    return uint64_t{0};
  });
  auto run = machine.Run([] {
    SetTestGate(kGeneralProtection, TestInterruptStubWithErrorCode);
    cpu::WritePhysical64(EMU_TEST_INTERRUPT_HANDLER_SLOT, AddressOf(&SpinOnceHandler));
    CopyTestTrampoline(AddressOf(TestLongModeEntry), AddressOf(&FaultingTarget));
    StartOthers();
    while (cpu::SharedLoad32(&gHandlerEntries) == 0) cpu::Pause();
    // The AP waits inside its handler; INIT takes it out, a start-up IPI
    // runs the trampoline again and the same native code faults again.
    StartOthers();
    for (;;) sim::Machine::Current().Delay(100);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kFault) << run.waits;
  ASSERT_TRUE(run.fault.has_value());
  EXPECT_EQ(run.fault->kind, sim::FaultKind::kUnimplementedMsr);
  EXPECT_EQ(run.fault->processor, 1);
  EXPECT_EQ(gTargetEntries, 2u);
  EXPECT_EQ(gHandlerEntries, 2u) << "the second fault was not delivered: " << run.fault->detail;
  EXPECT_NE(run.fault->detail.find("handler returned"), std::string::npos) << run.fault->detail;
  const auto& deliveries = machine.interrupt_deliveries();
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_TRUE(deliveries[0].abandonedByInit);
  EXPECT_FALSE(deliveries[0].returned);
  EXPECT_TRUE(deliveries[1].returned);
  EXPECT_FALSE(deliveries[1].abandonedByInit);
}

}  // namespace
