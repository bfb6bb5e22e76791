// Routines of the threaded-mode tests: emulated code that shares words with
// native code on other processors (locked increments, a hand-out taken by
// exchange, a count-in followed by a wait, a wait before a call into native
// code). Each is entered in 64-bit mode with flat data.
#include "platform/asm.h"
#include "tests/sim/emu/x64/layout.h"

ASM_CODE_SECTION

// TestIncrementCount: EMU_TEST_INCREMENTS locked 32-bit increments of the
// word at EMU_TEST_SPIN_SEEN, then stores EMU_TEST_SPIN_RELEASE at
// EMU_TEST_SPIN_WORD and halts. Uses ECX; no stack.
ASM_ROUTINE(TestIncrementCount)
  mov $EMU_TEST_INCREMENTS, %ecx
1:
  lock incl EMU_TEST_SPIN_SEEN
  dec %ecx
  jnz 1b
  movl $EMU_TEST_SPIN_RELEASE, EMU_TEST_SPIN_WORD
  cli
  hlt
ASM_ROUTINE_END(TestIncrementCount)

// TestTakeTokens: takes EMU_TEST_TOKENS non-zero quadwords from
// EMU_TEST_SPIN_WORD, each by exchanging 0 into it (with PAUSE while it
// reads 0), as the start-up entry takes its entry; stores their sum at
// EMU_TEST_DATA, then EMU_TEST_SPIN_RELEASE at EMU_TEST_SPIN_SEEN, and halts.
// Uses RAX, R8 (tokens taken), R9 (their sum); no stack.
ASM_ROUTINE(TestTakeTokens)
  xor %r8d, %r8d
  xor %r9d, %r9d
take:
  xor %eax, %eax
  xchg %rax, EMU_TEST_SPIN_WORD
  test %rax, %rax
  jnz taken
  pause
  jmp take
taken:
  add %rax, %r9
  inc %r8
  cmp $EMU_TEST_TOKENS, %r8
  jne take
  mov %r9, EMU_TEST_DATA
  movl $EMU_TEST_SPIN_RELEASE, EMU_TEST_SPIN_SEEN
  cli
  hlt
ASM_ROUTINE_END(TestTakeTokens)

// TestCountInThenSpin: a locked 32-bit increment of the word at
// EMU_TEST_DATA (the start-up entry's check-in), then as TestSpinOnWord.
ASM_ROUTINE(TestCountInThenSpin)
  lock incl EMU_TEST_DATA
  jmp TestSpinOnWord
ASM_ROUTINE_END(TestCountInThenSpin)

// TestSpinThenCallNative: waits, with PAUSE, until the 32-bit word at
// EMU_TEST_SPIN_WORD is not 0, then continues as TestLongModeEntry (which
// calls the trampoline's native target). Uses EAX before that.
ASM_ROUTINE(TestSpinThenCallNative)
1:
  mov EMU_TEST_SPIN_WORD, %eax
  test %eax, %eax
  jnz 2f
  pause
  jmp 1b
2:
  jmp TestLongModeEntry
ASM_ROUTINE_END(TestSpinThenCallNative)
