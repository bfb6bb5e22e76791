// The processor table through which the boot processor reaches the
// application processors: its slots, the APIC-ID records of the start-up,
// the mailbox in low memory, the records of the dispatch engine, and the
// module state that holds the table. The machine code reaches the same
// fields: their offsets are fixed in mp/x64/ap_layout.h and checked here.
#pragma once

#include "mp/x64/ap_layout.h"
#include "platform/base/types.h"
#include "platform/cpu.h"
#include "platform/efi/types.h"

// The design holds at most this many processors (the size of mApEnabled).
inline constexpr uint32_t kMaxProcessors = 16;

// AP_SLOT.Procedure of the BSP's slot.
inline constexpr uint64_t kBspSlotMark = ~uint64_t{0};
// AP_SLOT.State.
inline constexpr uint8_t kApAwake = SLOT_STATE_AWAKE;
inline constexpr uint8_t kApParked = SLOT_STATE_PARKED;
// AP_ID_ENTRY.SlotIndex until the BSP assigns the slot.
inline constexpr uint32_t kApSlotUnassigned = ID_ENTRY_UNASSIGNED;

// A procedure dispatched to a processor: its slot index and the argument.
using AP_DISPATCH_PROCEDURE = void(EFIAPI*)(uint8_t SlotIndex, uint64_t Argument);

// One processor. Procedure: 0 = nothing to do, kBspSlotMark = the BSP's
// slot, else the AP_DISPATCH_PROCEDURE the slot's AP is to run or runs.
struct AP_SLOT {
  volatile uint64_t Procedure;
  volatile uint64_t Argument;
  volatile uint64_t StackTop;  // top of the AP's 4 KB stack; 0 for the start-up BSP
  volatile uint32_t ApicId;
  volatile uint8_t State;  // kApAwake or kApParked
};

struct PROCESSOR_TABLE {
  AP_SLOT* Slots;                    // ProcessorCount slots in ascending APIC ID, below 4 GB
  const uint8_t* HaltLoop;           // the halt loop's copy in ACPI NVS memory, or null
  volatile uint64_t StartParameter;  // AP_ID_ENTRY address during the build; later a slot index
  uint32_t IdtDescriptor;            // 32-bit address of the IDT pseudo-descriptor
  volatile uint8_t CheckInCount;
  volatile uint8_t BspIndex;
  uint8_t ProcessorCount;
  volatile uint8_t BusyCount;
  volatile uint8_t HaltedCount;
};

// How an AP reports its APIC ID during the start-up and learns its slot.
struct AP_ID_ENTRY {
  volatile uint32_t ApicId;
  volatile uint32_t SlotIndex;  // kApSlotUnassigned until assigned
};

// The first 112 bytes of physical memory while a wake is in progress.
struct AP_MAILBOX {
  cpu::DescriptorTablePointer Gdtr;
  uint8_t Unused0[2];
  uint32_t StartedCount;
  uint64_t Table;
  uint32_t Cr3;
  uint32_t TopOfMemory;
  uint32_t ArrivedCount;
  uint8_t Unused1[4];
  uint64_t TemporaryGdtr;  // limit in bits 15:0, base in bits 47:16
  uint64_t TemporaryGdt[AP_MAILBOX_TEMPORARY_GDT_ENTRIES];
};

// A procedure with one argument, for the thunk of single-processor requests.
struct AP_PROCEDURE_RECORD {
  uint64_t Procedure;  // an EFI_AP_PROCEDURE
  uint64_t Argument;
};

// The context of one completion watch.
struct COMPLETION_WATCH {
  uint64_t PendingMask;  // bit i: slot i has not finished
  PROCESSOR_TABLE* Table;
  EFI_EVENT Event;
};

// One side of a role exchange, on the BSP's stack.
struct CONTEXT_EXCHANGE {
  volatile uint64_t IncomingStack;  // published by the other side; 0 until then
  CONTEXT_EXCHANGE* Peer;
  AP_SLOT* TargetSlot;
};

static_assert(offsetof(PROCESSOR_TABLE, Slots) == TABLE_SLOTS &&
                  offsetof(PROCESSOR_TABLE, HaltLoop) == TABLE_HALT_LOOP &&
                  offsetof(PROCESSOR_TABLE, StartParameter) == TABLE_START_PARAMETER &&
                  offsetof(PROCESSOR_TABLE, IdtDescriptor) == TABLE_IDT_DESCRIPTOR,
              "PROCESSOR_TABLE pointers and words");
static_assert(offsetof(PROCESSOR_TABLE, CheckInCount) == TABLE_CHECK_IN_COUNT &&
                  offsetof(PROCESSOR_TABLE, BspIndex) == TABLE_BSP_INDEX &&
                  offsetof(PROCESSOR_TABLE, ProcessorCount) == TABLE_PROCESSOR_COUNT &&
                  offsetof(PROCESSOR_TABLE, BusyCount) == TABLE_BUSY_COUNT &&
                  offsetof(PROCESSOR_TABLE, HaltedCount) == TABLE_HALTED_COUNT &&
                  sizeof(PROCESSOR_TABLE) == TABLE_SIZE,
              "PROCESSOR_TABLE counters");
static_assert(offsetof(AP_SLOT, Procedure) == SLOT_PROCEDURE &&
                  offsetof(AP_SLOT, Argument) == SLOT_ARGUMENT &&
                  offsetof(AP_SLOT, StackTop) == SLOT_STACK_TOP &&
                  offsetof(AP_SLOT, ApicId) == SLOT_APIC_ID && offsetof(AP_SLOT, State) == SLOT_STATE &&
                  sizeof(AP_SLOT) == SLOT_SIZE,
              "AP_SLOT");
static_assert(offsetof(AP_ID_ENTRY, ApicId) == ID_ENTRY_APIC_ID &&
                  offsetof(AP_ID_ENTRY, SlotIndex) == ID_ENTRY_SLOT_INDEX &&
                  sizeof(AP_ID_ENTRY) == ID_ENTRY_SIZE,
              "AP_ID_ENTRY");
static_assert(offsetof(AP_MAILBOX, Gdtr) == AP_MAILBOX_GDTR &&
                  offsetof(AP_MAILBOX, StartedCount) == AP_MAILBOX_STARTED &&
                  offsetof(AP_MAILBOX, Table) == AP_MAILBOX_TABLE &&
                  offsetof(AP_MAILBOX, Cr3) == AP_MAILBOX_CR3 &&
                  offsetof(AP_MAILBOX, TopOfMemory) == AP_MAILBOX_TOP_OF_MEMORY,
              "AP_MAILBOX words read by the trampoline and the entries");
static_assert(offsetof(AP_MAILBOX, ArrivedCount) == AP_MAILBOX_ARRIVED &&
                  offsetof(AP_MAILBOX, TemporaryGdtr) == AP_MAILBOX_TEMPORARY_GDTR &&
                  offsetof(AP_MAILBOX, TemporaryGdt) == AP_MAILBOX_TEMPORARY_GDT &&
                  sizeof(AP_MAILBOX) == AP_MAILBOX_SIZE,
              "AP_MAILBOX counters and temporary GDT");
static_assert(offsetof(AP_PROCEDURE_RECORD, Procedure) == 0 && offsetof(AP_PROCEDURE_RECORD, Argument) == 8 &&
                  sizeof(AP_PROCEDURE_RECORD) == 16,
              "AP_PROCEDURE_RECORD");
static_assert(offsetof(COMPLETION_WATCH, PendingMask) == 0 && offsetof(COMPLETION_WATCH, Table) == 8 &&
                  offsetof(COMPLETION_WATCH, Event) == 16 && sizeof(COMPLETION_WATCH) == 24,
              "COMPLETION_WATCH");
static_assert(offsetof(CONTEXT_EXCHANGE, IncomingStack) == 0 && offsetof(CONTEXT_EXCHANGE, Peer) == 8 &&
                  offsetof(CONTEXT_EXCHANGE, TargetSlot) == 16 && sizeof(CONTEXT_EXCHANGE) == 24,
              "CONTEXT_EXCHANGE");

// The BSP's slot index. An AP writes it during a role exchange, so every read
// goes through the shared-memory seam.
inline uint8_t BspIndexOf(const PROCESSOR_TABLE* table) {
  return cpu::SharedLoad8(&table->BspIndex);
}

// The slot whose processor has local APIC ID `apicId`, or kNoSlotIndex.
inline constexpr uint8_t kNoSlotIndex = 0xFF;
static_assert(kMaxProcessors <= kNoSlotIndex, "kNoSlotIndex names no slot");
uint8_t SlotOfApicId(const PROCESSOR_TABLE* table, uint32_t apicId);

// The table, zero until the start-up builds it; never released.
extern PROCESSOR_TABLE* mProcessorTable;
// Per slot index: 1 = enabled, 0 = disabled (the MP services' view only).
extern uint8_t mApEnabled[kMaxProcessors];
