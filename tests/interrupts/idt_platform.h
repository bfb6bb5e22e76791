// A board for the interrupt tests: one processor with the simulated
// firmware, the driver's firmware tables pointing at it, and native
// interrupt handlers made callable from the emulated entry routine.
#pragma once

#include <memory>

#include "interrupts/idt.h"
#include "platform/efi/protocols/cpu_arch.h"
#include "platform/firmware_tables.h"
#include "sim/firmware/firmware.h"
#include "sim/machine/machine.h"
#include "sim/machine/native_interrupt_handler.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace interrupts_test {

struct IdtPlatform {
  explicit IdtPlatform(sim::MachineConfig config = testing_support::Processors({0}),
                       sim::fw::FirmwareConfig fw = {})
      : machine(config) {
    firmware = std::make_unique<sim::fw::Firmware>(machine, fw);
    EFI_SYSTEM_TABLE* st = firmware->system_table();
    mDriverTables = {firmware->image_handle(), st, st->BootServices, st->RuntimeServices};
  }

  // Emulated code that calls `handler` (vector in RCX, record in RDX, as the
  // entry routine does) runs it natively on the processor's context.
  void AllowHandler(EFI_CPU_INTERRUPT_HANDLER handler) {
    sim::RegisterNativeInterruptHandler(machine, handler);
  }

  EFI_BOOT_SERVICES* bs() { return firmware->system_table()->BootServices; }

  sim::Machine machine;
  std::unique_ptr<sim::fw::Firmware> firmware;
};

}  // namespace interrupts_test
