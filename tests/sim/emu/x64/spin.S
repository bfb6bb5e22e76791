// Loops of the emulator tests' spin detection: waits on a word (a plain
// load, and the exchange the start-up entry uses), a loop that reads
// nothing, a bounded count-down and an endless increment that are no spin,
// and an interrupt handler
// that stores the word. Each is entered in 64-bit mode with flat data.
#include "platform/asm.h"
#include "tests/sim/emu/x64/layout.h"

ASM_CODE_SECTION

// TestSpinOnWord: waits, with PAUSE, until the 32-bit word at
// EMU_TEST_SPIN_WORD is not 0, stores what it read at EMU_TEST_SPIN_SEEN and
// halts with interrupts off. Uses EAX; no stack.
ASM_ROUTINE(TestSpinOnWord)
ASM_LABEL(TestSpinOnWordLoop)
  mov EMU_TEST_SPIN_WORD, %eax
  test %eax, %eax
  jnz 1f
  pause
  jmp TestSpinOnWordLoop
1:
  mov %eax, EMU_TEST_SPIN_SEEN
  cli
  hlt
ASM_ROUTINE_END(TestSpinOnWord)

// TestSpinExchange: exchanges 0 into the quadword at EMU_TEST_SPIN_WORD,
// with PAUSE between tries, until the value obtained is not 0 (each try
// writes back the 0 it read); then as TestSpinOnWord. Uses RAX; no stack.
ASM_ROUTINE(TestSpinExchange)
ASM_LABEL(TestSpinExchangeLoop)
  xor %eax, %eax
  xchg %rax, EMU_TEST_SPIN_WORD
  test %rax, %rax
  jnz 1f
  pause
  jmp TestSpinExchangeLoop
1:
  mov %eax, EMU_TEST_SPIN_SEEN
  cli
  hlt
ASM_ROUTINE_END(TestSpinExchange)

// TestSpinInPlace: a halt loop without its HLT: interrupts off and a jump to
// itself, reading nothing. Only INIT ends it.
ASM_ROUTINE(TestSpinInPlace)
  cli
ASM_LABEL(TestSpinInPlaceLoop)
  jmp TestSpinInPlaceLoop
ASM_ROUTINE_END(TestSpinInPlace)

// TestCountDownThenStore: counts ECX down from EMU_TEST_COUNTDOWN with PAUSE
// (the same instructions each turn, only the counter changes), then stores
// EMU_TEST_SPIN_RELEASE at EMU_TEST_SPIN_WORD and halts. Uses ECX; no stack.
ASM_ROUTINE(TestCountDownThenStore)
  mov $EMU_TEST_COUNTDOWN, %ecx
1:
  pause
  dec %ecx
  jnz 1b
  movl $EMU_TEST_SPIN_RELEASE, EMU_TEST_SPIN_WORD
  cli
  hlt
ASM_ROUTINE_END(TestCountDownThenStore)

// TestIncrementForever: a locked increment of the 32-bit word at
// EMU_TEST_SPIN_SEEN, again and again. Uses no register; no stack.
ASM_ROUTINE(TestIncrementForever)
1:
  lock incl EMU_TEST_SPIN_SEEN
  jmp 1b
ASM_ROUTINE_END(TestIncrementForever)

// TestStoreReleaseHandler: an interrupt gate's target that stores
// EMU_TEST_SPIN_RELEASE at EMU_TEST_SPIN_WORD and returns with IRETQ.
ASM_ROUTINE(TestStoreReleaseHandler)
  movl $EMU_TEST_SPIN_RELEASE, EMU_TEST_SPIN_WORD
  iretq
ASM_ROUTINE_END(TestStoreReleaseHandler)
