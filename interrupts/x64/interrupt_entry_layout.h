// What the shared interrupt entry routine and the C++ code that builds and
// tests its surroundings agree on: the stack a stub leaves, the routine's
// frame reference, the context-record offsets it reloads and the
// error-code vectors. Plain macros, for the .S file and C++ alike; the C++
// side checks them against the published layouts (interrupts/interrupt_entry.h).
#pragma once

// Vectors 0-31 that push an error code (8, 10-14, 17), as a bit mask.
#define INTERRUPT_ERROR_CODE_VECTOR_MASK 0x00027D00
#define INTERRUPT_ERROR_CODE_MASK_VECTORS 32

// The frame reference (RDI while the handler runs) and what lies above it,
// in bytes: the handler address, the interrupted RDI and RAX (the stub
// pushed RAX), the vector (pushed by the stub), then the processor's frame:
// [error code,] RIP, CS, RFLAGS, RSP, SS.
#define ENTRY_HANDLER 0
#define ENTRY_RDI 8
#define ENTRY_RAX 16
#define ENTRY_VECTOR 24
#define ENTRY_PROCESSOR_FRAME 32
#define ENTRY_SLOT_BYTES 8

// The processor frame from the word at RIP.
#define FRAME_RIP 0
#define FRAME_CS 8
#define FRAME_RFLAGS 16
#define FRAME_RSP 24
#define FRAME_SS 32

// EFI_SYSTEM_CONTEXT_X64 offsets the routine reads after the handler.
#define CONTEXT_FX_SAVE_STATE 8
#define CONTEXT_RSI 736
#define CONTEXT_RBP 744
#define CONTEXT_RBX 760
#define CONTEXT_RDX 768
#define CONTEXT_RCX 776
#define CONTEXT_R8 792
#define CONTEXT_R9 800
#define CONTEXT_R10 808
#define CONTEXT_R11 816
#define CONTEXT_R12 824
#define CONTEXT_R13 832
#define CONTEXT_R14 840
#define CONTEXT_R15 848
#define CONTEXT_FX_SAVE_BYTES 512

// The x64 calling convention: the caller leaves 32 bytes of home space for
// the four register arguments, and calls with RSP a multiple of 16.
#define CALL_HOME_SPACE 32
#define STACK_ALIGNMENT 16
