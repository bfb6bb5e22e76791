// Test modules that end a boot in each of the ways a report names: a fault
// (an MSR no board implements), a hang (waiting on a word nobody writes), a
// halt, a reset through the keyboard controller, a fatal stop and an error
// status.
#include "lib/diagnostics.h"
#include "lib/library_tables.h"
#include "platform/cpu.h"
#include "tests/scenario/scenario_fixture.h"

namespace bootcpu_test {

namespace {

constexpr uint16_t kKeyboardCommandPort = 0x64;
constexpr uint8_t kPulseReset = 0xFE;
constexpr uint16_t kPostPort = 0x80;
constexpr uint8_t kBeforeResetCode = 0x42;

constinit volatile uint32_t gNeverWritten = 0;

}  // namespace

EFI_STATUS EFIAPI FaultingModule(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  cpu::ReadMsr(kUnimplementedMsr);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HangingModule(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  while (cpu::SharedLoad32(&gNeverWritten) == 0) {
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HaltingModule(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  cpu::DisableInterruptsAndHaltForever();
}

EFI_STATUS EFIAPI ResettingModule(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  cpu::Out8(kPostPort, kBeforeResetCode);
  cpu::Out8(kKeyboardCommandPort, kPulseReset);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FatalStopModule(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  RecordLibraryTables(image, st);
  FatalStop(kTestFatalCode);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FailingModule(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return EFI_OUT_OF_RESOURCES;
}

TestModules EndingModules() {
  return {{{"faulting", FaultingModule},
           {"hanging", HangingModule},
           {"halting", HaltingModule},
           {"resetting", ResettingModule},
           {"fatal_stop", FatalStopModule},
           {"failing", FailingModule}},
          {}};
}

}  // namespace bootcpu_test
