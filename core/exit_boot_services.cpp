// The exit-boot-services notification: the last thing the driver does
// before the operating system loader takes the machine.
#include "core/lifecycle_events.h"
#include "interrupts/idt.h"
#include "interrupts/idt_layout.h"
#include "mp/dispatch.h"
#include "mp/processor_table.h"
#include "mp/startup_ipis.h"
#include "mtrr/msr_sync.h"
#include "platform/cpu.h"
#include "platform/firmware_tables.h"

namespace {

// Set once the handler has run: ExitBootServices may signal its group again
// when a first call failed on a stale memory map.
constinit bool mExitBootServicesDone = false;

constexpr uint64_t kGateOffsetFieldMask = 0xFFFF;  // the low and middle offset fields

// An application processor still running a procedure once the parking's
// bound has passed is stopped with INIT: it then waits for a start-up IPI,
// running no code and using no stack, so nothing of it outlives boot
// services. It is not counted in HaltedCount.
void StopApsStillRunning(const PROCESSOR_TABLE* table) {
  if (table == nullptr) return;
  bool stopped = false;
  for (uint8_t i = 0; i < table->ProcessorCount; ++i) {
    if (i == BspIndexOf(table) || cpu::SharedLoad64(&table->Slots[i].Procedure) == 0) continue;
    SendInitTo(static_cast<uint8_t>(table->Slots[i].ApicId));
    stopped = true;
  }
  if (stopped) mDriverTables.BootServices->Stall(kInitLandingUs);
}

}  // namespace

// Every gate keeps its selector and type; only the offset changes. The
// routine is a bare IRETQ: for the vectors whose exceptions push an error
// code (8, 10-14 and 17) it pops that code as the return address. That is
// accepted: such an exception reaching this IDT after the hand-over has no
// handler to go back to anyway, and the external and software interrupts
// the gates are meant to absorb push no error code.
void PointGatesAtIretStub() {
  if (mIdtr.base == 0) return;
  auto* gates = reinterpret_cast<idt::Gate*>(mIdtr.base);
  for (uint32_t v = 0; v < idt::kVectorCount; ++v) {
    gates[v].low = idt::GateLow(gates[v].low)
                       .set_offset_low(mIretStub & kGateOffsetFieldMask)
                       .set_offset_middle((mIretStub >> idt::kGateOffsetMiddleShift) & kGateOffsetFieldMask)
                       .value();
    gates[v].high =
        idt::GateHigh(gates[v].high).set_offset_high(mIretStub >> idt::kGateOffsetHighShift).value();
  }
}

// The notification may neither allocate nor free memory (the loader holds
// the memory map), and must not return while an application processor runs
// code or uses a stack in boot-services memory. So:
// - the synchronisation and the parking allocate nothing (their restarts
//   use the memory the start-up reserved);
// - the event is not closed: closing frees the event's memory in common
//   firmware. A one-shot guard keeps a second signal from running the
//   handler again;
// - it returns once ParkAllAps has every application processor counted in
//   HaltedCount, each in the halt loop's copy in ACPI NVS memory; one still
//   running a procedure at the parking's bound is stopped with INIT.
// Interrupts go off first and stay off (the loader takes over with them
// off): the synchronisation's and the parking's waits stall, and with
// interrupts on a timer notification (a non-blocking request's completion
// watch) could run inside them and free memory. With them off the engine
// raises no task priority either, so no RestoreTPL turns them back on.
EFIAPI VOID ExitBootServicesHandler(EFI_EVENT, VOID*) {
  if (mExitBootServicesDone) return;
  mExitBootServicesDone = true;
  cpu::DisableInterrupts();
  SyncMsrsToAllProcessors();
  PointGatesAtIretStub();
  ParkAllAps();
  StopApsStillRunning(mProcessorTable);
}
