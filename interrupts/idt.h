// The interrupt descriptor table and the dispatch data behind it, all in
// ACPI NVS memory: the handler table, the 256 stubs, the copy of the shared
// entry routine, the two-byte return routine and the IDTR image.
#pragma once

#include "platform/cpu.h"
#include "platform/efi/protocols/cpu_arch.h"
#include "platform/efi/status.h"

// 256 handler addresses, one per vector, null meaning none (2048 bytes).
extern EFI_CPU_INTERRUPT_HANDLER* mInterruptHandlers;
// The return routine (iretq) that every gate points at once boot services end.
extern uint64_t mIretStub;
// The stub block (stub v at 18 v) and the copy of CommonInterruptEntry the
// stubs jump to.
extern uint64_t mInterruptStubs;
extern uint64_t mInterruptEntryCopy;
// Limit 0xFFF and the IDT's address; loaded by each processor, not here.
extern cpu::DescriptorTablePointer mIdtr;

// Builds the handler table (vectors 0-19: DefaultExceptionHandler), the
// return routine, the entry copy with the table's address patched in, the
// stubs, the IDT (gates through the CS read now) and mIdtr. Loads nothing.
// EFI_SUCCESS; EFI_OUT_OF_RESOURCES, with mIdtr left as it was, when a pool
// allocation fails.
EFI_STATUS InitializeIdt();
