// A processor table in the arena for tests that start application
// processors through the driver's real trampoline and entry routines: the
// mailbox filled as the boot processor's wake fills it, the start-up IPIs,
// the boot processor's side of the APIC-ID hand-out, and a record of each
// hand-over from an entry routine into the compiled idle loop.
#pragma once

#include <cstdint>
#include <vector>

#include "mp/ap_code.h"
#include "sim/machine/machine.h"

namespace mp_test {

// What the entry routine handed to ApIdleLoop, as the emulator saw the call.
struct HandOver {
  uint32_t count = 0;  // hand-overs into this slot
  uint64_t rsp = 0;    // at the call: the return address is at [rsp]
  uint64_t returnAddress = 0;
  uint64_t table = 0, slot = 0, index = 0;  // RCX, RDX, R8
  uint64_t cr4 = 0;
  int processor = -1;
};
// Indexed by the slot index the hand-over passed.
extern HandOver gHandOvers[kMaxProcessors];
extern volatile uint32_t gHandOverCount;

// A dispatched procedure's run.
struct ProcedureRun {
  uint32_t count = 0;
  uint8_t index = 0;
  uint64_t argument = 0;
  int processor = -1;
};
extern ProcedureRun gRuns[kMaxProcessors];
// Records its run in gRuns[SlotIndex].
EFIAPI void RecordRun(uint8_t SlotIndex, uint64_t Argument);

struct Rig {
  PROCESSOR_TABLE* table = nullptr;
  AP_SLOT* slots = nullptr;
  AP_ID_ENTRY* ids = nullptr;
  uint64_t stacks = 0;  // the AP stack pages; the k-th AP's top is stacks + k x 4 KB
  cpu::DescriptorTablePointer gdtr{};
  cpu::DescriptorTablePointer* idtr = nullptr;  // in the arena, below 4 GB
  int processors = 0;
};

// Allocates and zeroes the table, slots, ID entries, stacks, a copy of the
// driver's GDT and an IDT pseudo-descriptor; clears the records above and
// registers ApIdleLoop as the native code the entry routines call.
Rig BuildRig(sim::Machine& machine, int processors);

// On the BSP: the mailbox at physical 0 and the trampoline at 0x1000 with
// `entry` as its 64-bit entry address.
void FillMailbox(const Rig& rig, const uint8_t* entry);
uint32_t StartedCount();
uint32_t ArrivedCount();

// On the BSP: INIT, start-up, start-up to all other processors (the wake of
// the start-up, with its delays), and to one processor by APIC ID.
void WakeAll();
void WakeOne(uint8_t apicId);

// On the BSP, after WakeAll and once all APs have arrived: hands out the ID
// entries one at a time and waits for every check-in.
void HandOutIdEntries(const Rig& rig);
// Then gives the slots in ascending APIC ID (the BSP's slot marked, each AP
// slot a stack) and waits until every AP has entered the idle loop.
void AssignSlots(const Rig& rig);

// On the BSP: fills the mailbox for ApInitialEntry, wakes every AP, waits
// for all to start and arrive and hands out the slots.
struct WakeCounts {
  uint32_t started = 0;
  uint32_t arrived = 0;
};
WakeCounts StartAll(const Rig& rig);
// StartAll up to the check-ins: every AP has reported and waits for its slot.
WakeCounts WakeAndCheckIn(const Rig& rig);

// On the BSP: Argument, then Procedure, as the dispatch engine stores them.
void Dispatch(const Rig& rig, int slot, AP_DISPATCH_PROCEDURE procedure, uint64_t argument);

// Waits until every AP slot's Procedure is 0 (the last store on the way to
// the halt loop), then lets the APs run a moment to reach it.
void SettleIntoHaltLoops(const Rig& rig);

// Index of the slot holding `apicId`, -1 if none.
int SlotOf(const Rig& rig, uint32_t apicId);

}  // namespace mp_test
