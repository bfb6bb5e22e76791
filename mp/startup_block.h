// The one page below 4 GB that holds everything the start-up shares with the
// application processors' machine code: the processor table, its slots, the
// APIC-ID entries, a copy of the IDT pseudo-descriptor when the image lies
// above 4 GB, and the buffer into which every wake saves the low memory it
// borrows (made once, so that a restart allocates nothing).
#pragma once

#include "mp/processor_table.h"

// The bytes of low memory a wake borrows: the mailbox at physical 0 and the
// trampoline's length at 0x1000.
struct LOW_MEMORY_SAVE {
  uint8_t Mailbox[AP_MAILBOX_SIZE];
  uint8_t Trampoline[AP_TRAMPOLINE_LENGTH];
};

struct STARTUP_BLOCK {
  PROCESSOR_TABLE Table;
  cpu::DescriptorTablePointer IdtDescriptor;  // used when mIdtr lies above 4 GB
  uint8_t Unused[6];
  AP_SLOT Slots[kMaxProcessors];
  AP_ID_ENTRY Ids[kMaxProcessors];
  LOW_MEMORY_SAVE Save;
};
static_assert(sizeof(STARTUP_BLOCK) <= 4096, "the start-up block is one page");
static_assert(offsetof(STARTUP_BLOCK, Slots) % 8 == 0 && offsetof(STARTUP_BLOCK, Ids) % 8 == 0,
              "the shared words are naturally aligned");

// The block of the table that BuildProcessorTable made, or null when it made
// none (the table is then the lone one below).
extern STARTUP_BLOCK* mStartupBlock;

// The table the driver keeps when the start-up block cannot be allocated: the
// boot processor alone, in image memory. No application processor ever
// reads it, so it needs no address below 4 GB.
extern PROCESSOR_TABLE mLoneProcessorTable;
extern AP_SLOT mLoneProcessorSlot;
