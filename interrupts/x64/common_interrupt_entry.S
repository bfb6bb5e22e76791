// The shared interrupt entry routine that every vector's stub jumps to. It
// is copied whole into ACPI NVS memory at run time and runs only there, with
// the handler table's address patched into its copy.
#include "platform/asm.h"
#include "interrupts/x64/interrupt_entry_layout.h"

// Instruction bytes written out so that a label can sit on the immediate.
#define PREFIX_REX_W 0x48
#define OPCODE_MOV_RDI_IMMEDIATE64 0xBF  // with REX.W: mov rdi, imm64

// ERROR_CODE_TEST(vector, scratch, none): jumps to `none` unless the 32-bit
// register `vector` names a vector with a processor error code; clobbers
// the 32-bit register `scratch` and the flags.
#define ERROR_CODE_TEST(vector, scratch, none)        \
  cmp $(INTERRUPT_ERROR_CODE_MASK_VECTORS - 1), vector; \
  ja none;                                            \
  mov $INTERRUPT_ERROR_CODE_VECTOR_MASK, scratch;     \
  bt vector, scratch;                                 \
  jnc none

// RESTORE_AND_RETURN(drop): with RSP at the saved RDI, restores RDI and RAX,
// removes `drop` more bytes (the vector, and the error code) and returns
// from the interrupt.
#define RESTORE_AND_RETURN(drop) \
  pop %rdi;                      \
  pop %rax;                      \
  add $(drop), %rsp;             \
  iretq

ASM_CODE_SECTION

// CommonInterruptEntry
//
// Entry, from a stub, in 64-bit mode at ring 0: RAX holds the routine's own
// address (the stub's jump); the stack holds, from the top, the interrupted
// RAX, the vector (the stub's push), then the processor's interrupt frame:
// the error code for vectors 8, 10-14 and 17, RIP, CS, RFLAGS, RSP, SS.
//
// Patch slot: CommonInterruptEntryHandlerTable, the 8-byte immediate of a
// "mov rdi, imm64", holds the address of the 256-entry handler table (one
// 64-bit handler address per vector, 0 for none). It is 0 here; only the
// copy is patched and run. Position-independent: every jump is relative
// and the routine reads no data of its own.
//
// No handler for the vector: RAX and RDI are restored, the vector (and the
// error code) are removed and IRETQ returns; nothing else changes.
//
// A handler: pushes the handler address above the saved RDI (that position
// is the frame reference, kept in RDI, which the handler preserves), aligns
// the stack down to 16 and builds an EFI_SYSTEM_CONTEXT_X64 below it, last
// field first: R15-R8, RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI; SS and CS
// from the frame, DS, ES, FS, GS (zero-extended); RIP from the frame; the
// SIDT and SGDT images (10 bytes each, rest of the two words 0); TR; LDTR
// as 0; RFLAGS from the frame; CR8, CR4, CR3, CR2, 0 for CR1, CR0; DR7, DR6,
// DR3-DR0; the FXSAVE64 image (16-byte aligned); ExceptionData (the error
// code, or 0). RAX, RDI, RSP, RIP, RFLAGS, CS and SS are the interrupted
// values. It clears DF and calls handler (vector in RCX, record in RDX) on a
// 16-byte aligned stack with 32 bytes of home space; interrupts stay off.
//
// After the handler returns: FXRSTOR64 from the record; RSI, RBP, RBX, RDX,
// RCX and R8-R15 reloaded from the record (a handler's changes take
// effect); RDI and RAX restored to their interrupted values (changes to
// those fields, and to RIP, RSP, RFLAGS, the selectors, control and debug
// registers, have no effect); the handler address, the vector and the error
// code are removed, and IRETQ returns with the processor's own frame.
//
// Stack use: the record (856 bytes) plus at most 8 of alignment and 40 for
// the call, on the interrupted stack.
ASM_ROUTINE(CommonInterruptEntry)
  cli
  push %rdi
  .byte PREFIX_REX_W, OPCODE_MOV_RDI_IMMEDIATE64
ASM_LABEL(CommonInterruptEntryHandlerTable)
  .quad 0
  // Offsets below count from the saved RDI until the handler is pushed.
  mov (ENTRY_VECTOR - ENTRY_SLOT_BYTES)(%rsp), %rax
  mov (%rdi,%rax,8), %rax
  test %rax, %rax
  jnz 1f

  // No handler.
  mov (ENTRY_VECTOR - ENTRY_SLOT_BYTES)(%rsp), %rax
  ERROR_CODE_TEST(%eax, %edi, 2f)
  RESTORE_AND_RETURN(2 * ENTRY_SLOT_BYTES)  // vector and error code
2:
  RESTORE_AND_RETURN(ENTRY_SLOT_BYTES)  // vector

1:
  push %rax  // the handler: the frame reference is here
  mov %rsp, %rdi
  and $-STACK_ALIGNMENT, %rsp
  push %r15
  push %r14
  push %r13
  push %r12
  push %r11
  push %r10
  push %r9
  push %r8
  push ENTRY_RAX(%rdi)
  push %rcx
  push %rdx
  push %rbx
  // RCX, RDX, RBX and RAX are free from here. RAX: the processor frame's
  // RIP word; RDX: ExceptionData; RCX: the vector.
  mov ENTRY_VECTOR(%rdi), %rcx
  lea ENTRY_PROCESSOR_FRAME(%rdi), %rax
  xor %edx, %edx
  ERROR_CODE_TEST(%ecx, %ebx, 3f)
  mov (%rax), %rdx
  add $ENTRY_SLOT_BYTES, %rax
3:
  push FRAME_RSP(%rax)
  push %rbp
  push %rsi
  push ENTRY_RDI(%rdi)
  movzwq FRAME_SS(%rax), %rbx
  push %rbx
  movzwq FRAME_CS(%rax), %rbx
  push %rbx
  mov %ds, %ebx
  push %rbx
  mov %es, %ebx
  push %rbx
  mov %fs, %ebx
  push %rbx
  mov %gs, %ebx
  push %rbx
  push FRAME_RIP(%rax)
  push $0
  push $0
  sidt (%rsp)
  push $0
  push $0
  sgdt (%rsp)
  xor %ebx, %ebx
  str %bx
  push %rbx
  push $0  // LDTR
  push FRAME_RFLAGS(%rax)
  mov %cr8, %rbx
  push %rbx
  mov %cr4, %rbx
  push %rbx
  mov %cr3, %rbx
  push %rbx
  mov %cr2, %rbx
  push %rbx
  push $0  // CR1
  mov %cr0, %rbx
  push %rbx
  mov %dr7, %rbx
  push %rbx
  mov %dr6, %rbx
  push %rbx
  mov %dr3, %rbx
  push %rbx
  mov %dr2, %rbx
  push %rbx
  mov %dr1, %rbx
  push %rbx
  mov %dr0, %rbx
  push %rbx
  sub $CONTEXT_FX_SAVE_BYTES, %rsp
  fxsave64 (%rsp)
  push %rdx  // ExceptionData

  cld
  mov %rsp, %rdx
  sub $(CALL_HOME_SPACE + ENTRY_SLOT_BYTES), %rsp
  call *ENTRY_HANDLER(%rdi)
  add $(CALL_HOME_SPACE + ENTRY_SLOT_BYTES), %rsp

  fxrstor64 CONTEXT_FX_SAVE_STATE(%rsp)
  mov CONTEXT_RSI(%rsp), %rsi
  mov CONTEXT_RBP(%rsp), %rbp
  mov CONTEXT_RBX(%rsp), %rbx
  mov CONTEXT_RDX(%rsp), %rdx
  mov CONTEXT_RCX(%rsp), %rcx
  mov CONTEXT_R8(%rsp), %r8
  mov CONTEXT_R9(%rsp), %r9
  mov CONTEXT_R10(%rsp), %r10
  mov CONTEXT_R11(%rsp), %r11
  mov CONTEXT_R12(%rsp), %r12
  mov CONTEXT_R13(%rsp), %r13
  mov CONTEXT_R14(%rsp), %r14
  mov CONTEXT_R15(%rsp), %r15
  mov %rdi, %rsp
  mov ENTRY_VECTOR(%rsp), %rax
  ERROR_CODE_TEST(%eax, %edi, 4f)
  add $ENTRY_SLOT_BYTES, %rsp  // handler
  RESTORE_AND_RETURN(2 * ENTRY_SLOT_BYTES)  // vector and error code
4:
  add $ENTRY_SLOT_BYTES, %rsp  // handler
  RESTORE_AND_RETURN(ENTRY_SLOT_BYTES)  // vector
ASM_LABEL(CommonInterruptEntryEnd)
ASM_ROUTINE_END(CommonInterruptEntry)
