// The native-call probe of the machine's bridge tests: an interrupt gate
// target that calls the native handler with the stack and flags it is told
// to use and returns with whatever registers the callee left.
#include "platform/asm.h"
#include "tests/sim/emu/x64/layout.h"

// Home area plus the 8 bytes that take RSP from 8 to 0 modulo 16 below the
// five-quadword frame of a vector without an error code.
#define PROBE_CALL_FRAME (EMU_TEST_SHADOW_SPACE + 8)

ASM_CODE_SECTION

// TestNativeCallProbe: gate target for a vector without an error code.
// Interrupted R12: bytes to move RSP further down before the call (0 keeps
// the convention's alignment); interrupted R13: RFLAGS at the call. Calls
// the native handler at EMU_TEST_INTERRUPT_HANDLER_SLOT, puts the RFLAGS
// the callee left in RBX and returns with IRETQ; every other register is as
// the callee left it.
ASM_ROUTINE(TestNativeCallProbe)
  sub $PROBE_CALL_FRAME, %rsp
  sub %r12, %rsp
  push %r13
  popfq
  call *EMU_TEST_INTERRUPT_HANDLER_SLOT
  pushfq
  pop %rbx
  add %r12, %rsp
  add $PROBE_CALL_FRAME, %rsp
  iretq
ASM_ROUTINE_END(TestNativeCallProbe)
