// What the application-processor machine code (the start-up trampoline and
// the 64-bit entry routines) and the C++ side agree on: the mailbox in the
// lowest bytes of physical memory, the offsets of the processor table, its
// slots and the APIC-ID entries, and the architectural bits the code sets.
// Plain macros, for the .S files and C++ alike; mp/ap_code.h checks them
// against the C++ layouts and the project's register definitions.
#pragma once

// --- where a start-up IPI begins: vector 1, CS 0x0100, IP 0 ---
#define AP_STARTUP_VECTOR 0x01
#define AP_STARTUP_VECTOR_SHIFT 12  // the vector is the 4 KB page number
#define AP_TRAMPOLINE_BASE 0x1000   // AP_STARTUP_VECTOR << AP_STARTUP_VECTOR_SHIFT

// --- the mailbox at physical 0 (112 bytes) ---
#define AP_MAILBOX_GDTR 0x00            // 10 bytes: the BSP's GDTR (limit, 64-bit base)
#define AP_MAILBOX_STARTED 0x0C         // 32-bit started counter
#define AP_MAILBOX_TABLE 0x10           // 64-bit address of the processor table
#define AP_MAILBOX_CR3 0x18             // low 32 bits of the BSP's CR3
#define AP_MAILBOX_TOP_OF_MEMORY 0x1C   // low 32 bits of the top-of-memory MSR (not read)
#define AP_MAILBOX_ARRIVED 0x20         // 32-bit arrived counter
#define AP_MAILBOX_TEMPORARY_GDTR 0x28  // 6 bytes: limit, 32-bit base of the temporary GDT
#define AP_MAILBOX_TEMPORARY_GDT 0x30   // eight descriptors, selectors 0x00-0x38
#define AP_MAILBOX_TEMPORARY_GDT_ENTRIES 8
#define AP_MAILBOX_SIZE 0x70

// --- selectors: the temporary GDT's and the driver's GDT's agree on these ---
#define AP_DATA_SELECTOR 0x08    // flat data
#define AP_CODE32_SELECTOR 0x10  // flat 32-bit code (temporary GDT only)
#define AP_CODE64_SELECTOR 0x38  // 64-bit code

// --- the trampoline's image ---
#define AP_TRAMPOLINE_ENTRY_BYTES 8  // the 64-bit entry address, its last eight bytes
#define AP_TRAMPOLINE_LENGTH 102     // the bytes a wake saves, overwrites and restores at 0x1000

// --- PROCESSOR_TABLE ---
#define TABLE_SLOTS 0
#define TABLE_HALT_LOOP 8
#define TABLE_START_PARAMETER 16
#define TABLE_IDT_DESCRIPTOR 24
#define TABLE_CHECK_IN_COUNT 28
#define TABLE_BSP_INDEX 29
#define TABLE_PROCESSOR_COUNT 30
#define TABLE_BUSY_COUNT 31
#define TABLE_HALTED_COUNT 32
#define TABLE_SIZE 40

// --- AP_SLOT ---
#define SLOT_PROCEDURE 0
#define SLOT_ARGUMENT 8
#define SLOT_STACK_TOP 16
#define SLOT_APIC_ID 24
#define SLOT_STATE 28
#define SLOT_SIZE 32
#define SLOT_STATE_AWAKE 0
#define SLOT_STATE_PARKED 1

// --- AP_ID_ENTRY ---
#define ID_ENTRY_APIC_ID 0
#define ID_ENTRY_SLOT_INDEX 4
#define ID_ENTRY_SIZE 8
#define ID_ENTRY_UNASSIGNED 0xFFFFFFFF  // SlotIndex until the BSP assigns a slot

// --- architectural bits the code sets ---
#define AP_CR0_PE 0x00000001          // protection enable
#define AP_CR0_PG 0x80000000          // paging
#define AP_CR4_PAE 0x00000020         // physical address extension
#define AP_CR4_OSFXSR 0x00000200      // FXSAVE/FXRSTOR and SSE enabled
#define AP_CR4_OSXMMEXCPT 0x00000400  // SIMD floating-point exceptions
#define AP_MSR_EFER 0xC0000080
#define AP_EFER_LME 0x00000100  // long mode enable
// The local APIC ID register, APIC ID in bits 31:24.
#define AP_LOCAL_APIC_ID_REGISTER 0xFEE00020
#define AP_LOCAL_APIC_ID_SHIFT 24

// --- the firmware calling convention at the call into compiled code ---
#define AP_CALL_HOME_SPACE 32
#define AP_STACK_ALIGNMENT 16
