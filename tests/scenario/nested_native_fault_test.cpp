// A #GP(0) that native code raises while a handler path is running on the
// processor (a handler reading an MSR the board lacks) is not delivered
// again, since the processor's one interrupt stack is in use: the run ends
// as the fault, naming the access, and the interrupted delivery stays
// unreturned in the report.
#include <gtest/gtest.h>

#include "core/driver_entry.h"
#include "interrupts/cpu_arch.h"
#include "platform/cpu.h"
#include "sim/machine/machine.h"
#include "sim/machine/native_interrupt_handler.h"
#include "tests/scenario/scenario_fixture.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;

constexpr uint32_t kMissingMsr = 0xC0DE0002;
constexpr EFI_EXCEPTION_TYPE kVector = 32;

VOID EFIAPI MsrReadingHandler(EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT) {
  cpu::ReadMsr(kMissingMsr);
}

// The driver, then a handler of the test's own on vector 32, callable from
// the emulated entry routine.
EFI_STATUS EFIAPI DriverWithMsrReadingHandler(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  const EFI_STATUS status = DriverEntry(image, st);
  sim::RegisterNativeInterruptHandler(sim::Machine::Current(), MsrReadingHandler);
  mCpuArch.RegisterInterruptHandler(&mCpuArch, kVector, MsrReadingHandler);
  return status;
}

TEST(NestedNativeFault, InsideAHandlerPathEndsTheRunAsTheFault) {
  const json r = RunScenarioJson({{"board", "f17h-1p"},
                                  {"module", "driver_with_msr_reading_handler"},
                                  {"steps", json::array({json{{"load_idt", json::object()}},
                                                         json{{"interrupt", {{"vector", kVector}}}}})}},
                                 {{{"driver_with_msr_reading_handler", DriverWithMsrReadingHandler}}, {}})
                     .report;
  EXPECT_EQ(r["entry_status"], "EFI_SUCCESS");
  EXPECT_EQ(r["end"]["kind"], "fault");
  EXPECT_EQ(r["end"]["access"], "rdmsr 0xc0de0002: MSR not implemented (#GP)");
  ASSERT_EQ(r["interrupts"].size(), 1u) << "vector 13 was not delivered on top of vector 32";
  EXPECT_EQ(r["interrupts"][0]["vector"], kVector);
  EXPECT_FALSE(r["interrupts"][0]["returned"]);
  EXPECT_FALSE(r["interrupts"][0]["halted"]);
  EXPECT_FALSE(r["cpus"][0].contains("post_code")) << "the default handler did not run";
  EXPECT_EQ(r["steps"][1]["status"], "did_not_return");
}

}  // namespace
}  // namespace bootcpu_test
