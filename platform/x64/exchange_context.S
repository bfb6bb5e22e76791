// One side of the role exchange between two processors: the calling
// execution context (its stack) is handed to the other processor and this
// processor continues the context the other side hands over.
#include "platform/asm.h"

ASM_CODE_SECTION

// void X64ExchangeExecutionContext(volatile uint64_t* publish,
//                                  volatile uint64_t* take)
// Firmware calling convention: RCX = publish, RDX = take.
// Entry: interrupts disabled. Between the publication and the switch this
// processor must push nothing on the published stack, which the other
// processor may already be running on; the wait loop uses no stack, and an
// interrupt would.
// - Pushes the registers a callee preserves: RBX, RBP, RDI, RSI, R12-R15
//    (64 bytes on the calling stack).
// - Publishes the resulting RSP in *publish with XCHG (a full barrier, so
//    the saved registers are visible before the stack pointer is).
// - Spins with PAUSE until *take is non-zero, then loads it into RSP.
// - Pops the other side's saved registers from that stack and returns on
//    it, into the context that published it. *take is not cleared.
// Only the execution context moves: RFLAGS, control registers, MSRs and the
// local APIC stay with each processor. XMM6-XMM15, which the calling
// convention also preserves, are not carried: the driver is compiled without
// SSE, so none of its frames keeps a value there, and an application
// processor that never ran the floating-point set-up (CR4.OSFXSR clear)
// would fault on the SSE moves that saving them takes.
ASM_ROUTINE(X64ExchangeExecutionContext)
  pushq %rbx
  pushq %rbp
  pushq %rdi
  pushq %rsi
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  movq %rsp, %rax
  xchgq %rax, (%rcx)
1:
  movq (%rdx), %rax
  testq %rax, %rax
  jnz 2f
  pause
  jmp 1b
2:
  movq %rax, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rsi
  popq %rdi
  popq %rbp
  popq %rbx
  ret
ASM_ROUTINE_END(X64ExchangeExecutionContext)
