// Small 64-bit routines for the emulator tests: each does one thing with
// the registers the test set, then halts. Registers in, registers out.
#include "platform/asm.h"
#include "tests/sim/emu/x64/layout.h"

ASM_CODE_SECTION

// out %al/%eax to port %dx.
ASM_ROUTINE(TestOut8)
  out %al, %dx
  hlt
ASM_ROUTINE_END(TestOut8)

ASM_ROUTINE(TestOut32)
  out %eax, %dx
  hlt
ASM_ROUTINE_END(TestOut32)

// in %al/%eax from port %dx.
ASM_ROUTINE(TestIn8)
  in %dx, %al
  hlt
ASM_ROUTINE_END(TestIn8)

ASM_ROUTINE(TestIn32)
  in %dx, %eax
  hlt
ASM_ROUTINE_END(TestIn32)

// cpuid of leaf %eax, sub-leaf %ecx.
ASM_ROUTINE(TestCpuid)
  cpuid
  hlt
ASM_ROUTINE_END(TestCpuid)

// rdmsr / wrmsr of MSR %ecx, value %edx:%eax.
ASM_ROUTINE(TestRdmsr)
  rdmsr
  hlt
ASM_ROUTINE_END(TestRdmsr)

ASM_ROUTINE(TestWrmsr)
  wrmsr
  hlt
ASM_ROUTINE_END(TestWrmsr)

// 32-bit store of %eax to (%rdi), load of (%rdi) into %eax.
ASM_ROUTINE(TestStore32)
  mov %eax, (%rdi)
  hlt
ASM_ROUTINE_END(TestStore32)

ASM_ROUTINE(TestLoad32)
  mov (%rdi), %eax
  hlt
ASM_ROUTINE_END(TestLoad32)

// Counts in %rax forever: two instructions per round.
ASM_ROUTINE(TestSpin)
  inc %rax
ASM_LABEL(TestSpinJump)
  jmp TestSpin
ASM_ROUTINE_END(TestSpin)

// Stores the x87 control word at (%rdi) and MXCSR at 4(%rdi), after
// enabling CR4.OSFXSR as the firmware does.
ASM_ROUTINE(TestStoreFloatingPointControl)
  mov %cr4, %rax
  or $EMU_TEST_CR4_OSFXSR, %rax
  mov %rax, %cr4
  fnstcw (%rdi)
  stmxcsr 4(%rdi)
  hlt
ASM_ROUTINE_END(TestStoreFloatingPointControl)

// Executes an invalid opcode (two bytes), then halts.
ASM_ROUTINE(TestInvalidOpcode)
  ud2
  hlt
ASM_ROUTINE_END(TestInvalidOpcode)

// Raise software interrupts: one with an external vector, one with the
// vector of an exception that pushes an error code (INT n never does).
ASM_ROUTINE(TestSoftwareInterrupt)
  int $EMU_TEST_SOFTWARE_VECTOR
ASM_LABEL(TestSoftwareInterruptNext)
  hlt
ASM_ROUTINE_END(TestSoftwareInterrupt)

ASM_ROUTINE(TestSoftwareInterruptOfExceptionVector)
  int $EMU_TEST_SOFTWARE_EXCEPTION_VECTOR
ASM_LABEL(TestSoftwareInterruptOfExceptionVectorNext)
  hlt
ASM_ROUTINE_END(TestSoftwareInterruptOfExceptionVector)
