// The emulator tests' own start-up path: a trampoline copied to low memory
// and entered in real mode by a start-up IPI, which switches to protected
// mode, then paging and long mode, and jumps to a 64-bit entry routine that
// sets a stack and calls native code with two arguments.
#include "platform/asm.h"
#include "tests/sim/emu/x64/layout.h"

// The linear address of a trampoline label once the trampoline is copied.
#define COPIED(label) (EMU_TEST_TRAMPOLINE_BASE + (label) - TestTrampoline)

ASM_CODE_SECTION

// TestTrampoline: copied to EMU_TEST_TRAMPOLINE_BASE, entered at its first
// byte in real mode with CS = EMU_TEST_STARTUP_VECTOR << 8. Its data fields
// (TestTrampolineCr3 ... TestTrampolineResult) are patched in the copy
// before the start. Uses EAX, ECX, EDX; needs no stack. Ends in
// TestLongModeEntry with CS = 64-bit code, DS/ES/SS = flat data.
ASM_ROUTINE(TestTrampoline)
  .code16
  cli
  mov %cs, %ax
  mov %ax, %ds
  lgdtl (TestTrampolineGdtPointer - TestTrampoline)
  mov %cr0, %eax
  or $EMU_TEST_CR0_PE, %eax
  mov %eax, %cr0
ASM_LABEL(TestTrampolineJumpTo32)
  ljmpl $EMU_TEST_CODE32_SELECTOR, $COPIED(protected_mode)

  .code32
protected_mode:
  mov $EMU_TEST_DATA_SELECTOR, %ax
  mov %ax, %ds
  mov %ax, %es
  mov %ax, %ss
  mov COPIED(TestTrampolineCr3), %eax
  mov %eax, %cr3
  mov %cr4, %eax
  or $EMU_TEST_CR4_PAE, %eax
  mov %eax, %cr4
  mov $EMU_TEST_MSR_EFER, %ecx
  rdmsr
  or $EMU_TEST_EFER_LME, %eax
  wrmsr
  mov %cr0, %eax
  or $EMU_TEST_CR0_PG, %eax
  mov %eax, %cr0
ASM_LABEL(TestTrampolineJumpTo64)
  ljmp $EMU_TEST_CODE64_SELECTOR, $COPIED(long_mode)

  .code64
long_mode:
  jmp *COPIED(TestTrampolineEntry)

  .p2align 3
ASM_LABEL(TestTrampolineGdt)
  .quad 0
  .quad EMU_TEST_CODE32_DESCRIPTOR
  .quad EMU_TEST_DATA_DESCRIPTOR
  .quad EMU_TEST_CODE64_DESCRIPTOR
gdt_end:
ASM_LABEL(TestTrampolineGdtPointer)
  .word gdt_end - TestTrampolineGdt - 1
  .long COPIED(TestTrampolineGdt)

  .p2align 3
ASM_LABEL(TestTrampolineCr3)
  .long 0
  .long 0
ASM_LABEL(TestTrampolineEntry)
  .quad TestLongModeEntry
ASM_LABEL(TestTrampolineStack)
  .quad 0
ASM_LABEL(TestTrampolineTarget)
  .quad 0
ASM_LABEL(TestTrampolineArgument1)
  .quad 0
ASM_LABEL(TestTrampolineArgument2)
  .quad 0
ASM_LABEL(TestTrampolineResult)
  .quad 0
ASM_LABEL(TestTrampolineEnd)
ASM_ROUTINE_END(TestTrampoline)

// TestLongModeEntry: 64-bit, paging on, reached from the copied trampoline.
// Sets RSP from TestTrampolineStack (aligned down to 16), calls the native
// function in TestTrampolineTarget with TestTrampolineArgument1/2 in
// RCX/RDX and the callee's home area below the return address, stores RAX in
// TestTrampolineResult and halts.
ASM_ROUTINE(TestLongModeEntry)
  mov COPIED(TestTrampolineStack), %rsp
  and $-16, %rsp
  mov COPIED(TestTrampolineArgument1), %rcx
  mov COPIED(TestTrampolineArgument2), %rdx
  sub $EMU_TEST_SHADOW_SPACE, %rsp
  call *COPIED(TestTrampolineTarget)
ASM_LABEL(TestLongModeEntryReturn)
  add $EMU_TEST_SHADOW_SPACE, %rsp
  mov %rax, COPIED(TestTrampolineResult)
  hlt
ASM_LABEL(TestLongModeEntryHalted)
ASM_ROUTINE_END(TestLongModeEntry)
