// An interrupt delivery that INIT abandoned stays closed: a script handler
// called after the processor's next start is not counted as running in it,
// and the report does not call it "halted in the handler" when the
// processor later halts elsewhere, while a new delivery is matched as usual.
#include <gtest/gtest.h>

#include "sim/firmware/firmware.h"
#include "sim/report/report.h"
#include "sim/scenario/test_handlers.h"
#include "tests/sim/machine/test_startup.h"

namespace {

using emu_test::AddressOf;
using namespace testing_support;

constexpr uint8_t kGeneralProtection = 13;
constexpr uint32_t kUnimplementedMsr = 0xC0DE0001;  // no board defines it

constinit volatile uint32_t gHandlerEntries = 0;
constinit volatile uint32_t gTargetEntries = 0;
constinit volatile uint32_t gNeverWritten = 0;

void CallCountHandler() {
  sim::scenario::TestHandlers::ByName(sim::run_record::kCountHandler)(kGeneralProtection,
                                                                      EFI_SYSTEM_CONTEXT{nullptr});
}

// The test stub's native handler: the first entry waits on a word nobody
// writes (INIT finds it there); the second calls the script's "count"
// handler and halts inside the handler path.
extern "C" EFIAPI void WaitThenHaltHandler(uint64_t* /*record*/, uint64_t* /*errorCode*/) {
  cpu::LockedIncrement32(&gHandlerEntries);
  if (cpu::SharedLoad32(&gHandlerEntries) == 1) {
    while (cpu::SharedLoad32(&gNeverWritten) == 0) cpu::Pause();
  }
  CallCountHandler();
  cpu::DisableInterruptsAndHaltForever();
}

// The started processor's native code: from its second start on it calls
// the "count" handler outside any delivery first; each start then faults.
extern "C" EFIAPI uint64_t FaultAfterCallTarget(uint64_t, uint64_t) {
  cpu::LockedIncrement32(&gTargetEntries);
  LoadTestIdt();
  if (cpu::SharedLoad32(&gTargetEntries) > 1) CallCountHandler();
  return cpu::ReadMsr(kUnimplementedMsr);
}

TEST(AbandonedDelivery, IsNeitherTheRunningDeliveryNorHaltedInItsHandler) {
  sim::Machine machine(Processors({0, 1}));
  sim::fw::Firmware firmware(machine, sim::fw::FirmwareConfig{});
  sim::scenario::TestHandlers handlers(machine);
  gHandlerEntries = 0;
  gTargetEntries = 0;
  gNeverWritten = 0;
  machine.RegisterNative(AddressOf(&FaultAfterCallTarget), [](const sim::NativeCall& call) {
    return FaultAfterCallTarget(call.rcx, call.rdx);
  });
  machine.RegisterNative(AddressOf(&WaitThenHaltHandler), [](const sim::NativeCall& call) {
    WaitThenHaltHandler(reinterpret_cast<uint64_t*>(call.rcx), reinterpret_cast<uint64_t*>(call.rdx));
    return uint64_t{0};
  });
  auto run = machine.Run([] {
    SetTestGate(kGeneralProtection, TestInterruptStubWithErrorCode);
    cpu::WritePhysical64(EMU_TEST_INTERRUPT_HANDLER_SLOT, AddressOf(&WaitThenHaltHandler));
    CopyTestTrampoline(AddressOf(TestLongModeEntry), AddressOf(&FaultAfterCallTarget));
    StartOthers();
    while (cpu::SharedLoad32(&gHandlerEntries) == 0) cpu::Pause();
    StartOthers();  // INIT ends the first handler path; the AP starts again
    while (cpu::SharedLoad32(&gHandlerEntries) < 2) cpu::Pause();
    sim::Machine::Current().Delay(10);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << run.waits << (run.fault ? run.fault->detail : "");
  ASSERT_EQ(machine.processor(1).state, sim::RunState::kHalted);
  const auto& deliveries = machine.interrupt_deliveries();
  ASSERT_EQ(deliveries.size(), 2u);
  ASSERT_TRUE(deliveries[0].abandonedByInit);
  ASSERT_FALSE(deliveries[1].returned);

  const std::vector<sim::run_record::HandlerCall>& calls = handlers.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].delivery, std::nullopt) << "called outside any delivery, after the restart";
  EXPECT_EQ(calls[1].delivery, std::optional<size_t>{1});

  sim::run_record::RunRecord record;
  record.handlerCalls = calls;
  const nlohmann::json section = sim::report::InterruptsSection({record, machine, firmware});
  ASSERT_EQ(section.size(), 2u);
  EXPECT_EQ(section[0]["halted"], false);
  EXPECT_EQ(section[0]["post_code"], nullptr);
  EXPECT_EQ(section[0]["handler_calls"].size(), 0u);
  EXPECT_EQ(section[1]["halted"], true);
  EXPECT_EQ(section[1]["handler_calls"].size(), 1u);
}

}  // namespace
