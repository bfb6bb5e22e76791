// The boot processor's side of the low memory a wake borrows: the save of
// the mailbox and the trampoline area, the fill of the mailbox and the
// trampoline's copy, the counters the processors raise, and the restore.
#pragma once

#include "mp/startup_block.h"
#include "platform/msr.h"

// Saves physical 0x00-0x6F and the trampoline's length at 0x1000.
void SaveLowMemory(LOW_MEMORY_SAVE* save);
// Puts both areas back as SaveLowMemory found them.
void RestoreLowMemory(const LOW_MEMORY_SAVE* save);
// The mailbox for `table` (GDTR, counters at 0, table address, CR3, the
// temporary GDT), the trampoline at 0x1000 and `entry` as its 64-bit entry
// address. The arrived counter is cleared after the trampoline's copy.
void FillMailbox(const PROCESSOR_TABLE* table, const uint8_t* entry);
uint32_t MailboxArrivedCount();
