// The emulator tests' interrupt path: two stubs (with and without a
// hardware error code) that save the general registers as a record on the
// interrupt stack, call the native handler found in low memory, restore the
// registers (as the handler may have changed them in the record) and return
// with IRETQ; and the sentinel the interrupted code "was" running.
#include "platform/asm.h"
#include "tests/sim/emu/x64/layout.h"

// The record below the hardware frame: 15 saved registers (RAX pushed first,
// so R15 sits at the lowest address), then error code, RIP, CS, RFLAGS, RSP,
// SS. 21 quadwords from a 16-byte-aligned base leave RSP at 8 modulo 16.
#define RECORD_SAVED_REGISTERS 15
#define CALL_FRAME (EMU_TEST_SHADOW_SPACE + 8)  // home area plus alignment

ASM_CODE_SECTION

// TestInterruptStubNoErrorCode: gate target for vectors without an error
// code. Pushes a zero in its place, then as TestInterruptStubWithErrorCode.
ASM_ROUTINE(TestInterruptStubNoErrorCode)
  push $0
  jmp TestInterruptStubWithErrorCode
ASM_ROUTINE_END(TestInterruptStubNoErrorCode)

// TestInterruptStubWithErrorCode: gate target for vectors with an error
// code. Calls the native handler at EMU_TEST_INTERRUPT_HANDLER_SLOT with RCX =
// the record, RDX = the error-code slot (start of the hardware frame).
// Preserves every register except as the handler rewrites the record.
ASM_ROUTINE(TestInterruptStubWithErrorCode)
  push %rax
  push %rbx
  push %rcx
  push %rdx
  push %rsi
  push %rdi
  push %rbp
  push %r8
  push %r9
  push %r10
  push %r11
  push %r12
  push %r13
  push %r14
  push %r15
  mov %rsp, %rcx
  lea (RECORD_SAVED_REGISTERS * 8)(%rsp), %rdx
  sub $CALL_FRAME, %rsp
  call *EMU_TEST_INTERRUPT_HANDLER_SLOT
  add $CALL_FRAME, %rsp
  pop %r15
  pop %r14
  pop %r13
  pop %r12
  pop %r11
  pop %r10
  pop %r9
  pop %r8
  pop %rbp
  pop %rdi
  pop %rsi
  pop %rdx
  pop %rcx
  pop %rbx
  pop %rax
  add $8, %rsp  // the error code
  iretq
ASM_ROUTINE_END(TestInterruptStubWithErrorCode)

// TestInterruptSentinel: where the interrupted code resumes; never reached
// by a run that stops at it.
ASM_ROUTINE(TestInterruptSentinel)
  hlt
ASM_ROUTINE_END(TestInterruptSentinel)
