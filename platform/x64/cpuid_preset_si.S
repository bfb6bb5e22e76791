// CPUID with EAX, EBX and SI preset, for the check whether CPUID is
// intercepted: a physical processor leaves SI alone, an environment that
// intercepts CPUID may answer in it.
#include "platform/asm.h"

ASM_CODE_SECTION

// uint16_t X64CpuidPresetSi(uint32_t eax, uint32_t ebx, uint16_t si)
// Firmware calling convention: ECX = EAX to preset, EDX = EBX to preset,
// R8W = SI to preset. Uses 40 bytes of the caller's stack.
// Returns in AX (zero-extended into RAX) the SI that CPUID left. RBX, RCX,
// RDX, RSI and RFLAGS are restored from the stack, so apart from RAX every
// general register and the flags are as they were at entry.
ASM_ROUTINE(X64CpuidPresetSi)
  pushfq
  pushq %rbx
  pushq %rcx
  pushq %rdx
  pushq %rsi
  movl %ecx, %eax
  movl %edx, %ebx
  movw %r8w, %si
  cpuid
  movzwl %si, %eax
  popq %rsi
  popq %rdx
  popq %rcx
  popq %rbx
  popfq
  ret
ASM_ROUTINE_END(X64CpuidPresetSi)
