// Where the emulator tests place things in simulated low memory, the
// selectors of their temporary GDT, and the architectural bits their machine
// code sets. Shared by the tests' .S files and C++ files, so plain macros.
#pragma once

// --- low memory (mapped at 0, 1 MB) ---
#define EMU_TEST_STARTUP_VECTOR 0x01
#define EMU_TEST_STARTUP_SEGMENT 0x0100         // CS: EMU_TEST_STARTUP_VECTOR << 8
#define EMU_TEST_TRAMPOLINE_BASE 0x1000         // EMU_TEST_STARTUP_VECTOR << 12
#define EMU_TEST_INTERRUPT_HANDLER_SLOT 0x3000  // 8 bytes: native handler the stubs call
#define EMU_TEST_GDT 0x4000                     // the long-mode fixture's GDT (trampoline layout)
#define EMU_TEST_IDT 0x5000                     // 256 gates
#define EMU_TEST_DATA 0x7000                    // scratch for routines that store
#define EMU_TEST_SPIN_WORD 0x7100               // 8 bytes: what the spin routines wait on
#define EMU_TEST_SPIN_SEEN 0x7108               // 4 bytes: what they saw there once it changed
#define EMU_TEST_STACK_TOP 0x9000               // start-up stack, grows down
#define EMU_TEST_PAGE_TABLES 0x10000            // six pages of identity tables
#define EMU_TEST_MMIO_BASE 0xFEE00000           // one page answered by the host

// --- selectors of the test GDT ---
#define EMU_TEST_CODE32_SELECTOR 0x08
#define EMU_TEST_DATA_SELECTOR 0x10
#define EMU_TEST_CODE64_SELECTOR 0x18
#define EMU_TEST_GDT_ENTRIES 4

// --- descriptors: flat 4 GB, 32-bit code / data, 64-bit code ---
#define EMU_TEST_CODE32_DESCRIPTOR 0x00CF9A000000FFFF
#define EMU_TEST_DATA_DESCRIPTOR 0x00CF92000000FFFF
#define EMU_TEST_CODE64_DESCRIPTOR 0x00AF9A000000FFFF
#define EMU_TEST_DESCRIPTOR_PRESENT_BYTE 5  // byte holding P (bit 7), DPL, S, type
#define EMU_TEST_DESCRIPTOR_PRESENT_BIT 0x80

// --- architectural bits ---
#define EMU_TEST_CR0_PE 0x00000001
#define EMU_TEST_CR0_PG 0x80000000
#define EMU_TEST_CR4_PAE 0x00000020
#define EMU_TEST_CR4_OSFXSR 0x00000200
#define EMU_TEST_MSR_EFER 0xC0000080
#define EMU_TEST_EFER_LME 0x00000100

// --- the native-call convention ---
#define EMU_TEST_SHADOW_SPACE 32  // the callee's home area for RCX, RDX, R8, R9

// --- the spin routines ---
#define EMU_TEST_COUNTDOWN 50000      // turns of the count-down loop: many slices
#define EMU_TEST_SPIN_RELEASE 0x5A5A  // what the count-down routine stores at the end
#define EMU_TEST_INCREMENTS 400000  // locked increments of the counting routine
#define EMU_TEST_TOKENS 2000        // quadwords the token routine takes by exchange

// --- the vectors the software-interrupt routines raise ---
#define EMU_TEST_SOFTWARE_VECTOR 0x42
#define EMU_TEST_SOFTWARE_EXCEPTION_VECTOR 13  // #GP's vector, raised by INT n
