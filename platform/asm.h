// Directives for the project's machine code (.S files, preprocessed). Every
// routine goes into one code section, so that all machine code forms one
// range: ELF objects get symbol types and sizes, COFF objects symbol records.
//
//   #include "platform/asm.h"
//   ASM_CODE_SECTION
//   ASM_ROUTINE(ApEntry)
//     ...
//   ASM_ROUTINE_END(ApEntry)
//
// ELF (host build): the section is named bootcpu_code, a C identifier, so the
// linker defines __start_bootcpu_code and __stop_bootcpu_code around the
// whole range; each file's part starts on a page, so the range is
// page-aligned. COFF (image): the section is .text$bootcpu, which the linker
// groups into the image's .text with all parts of the same name adjacent.
#pragma once

#if !defined(__ASSEMBLER__)
#error "platform/asm.h is for preprocessed assembly files"
#endif

// clang-format off
#define ASM_CODE_ALIGNMENT_LOG2 4  // 16 bytes per routine
#define ASM_NOP_FILL 0x90

#if defined(__ELF__)

#define ASM_CODE_SECTION_ALIGNMENT_LOG2 12  // one 4 KB page
// Also marks the stack non-executable, which an ELF object without code of
// the compiler's own has to say for itself.
#define ASM_CODE_SECTION                          \
  .pushsection .note.GNU-stack, "", @progbits;    \
  .popsection;                                    \
  .section bootcpu_code, "ax", @progbits;         \
  .p2align ASM_CODE_SECTION_ALIGNMENT_LOG2
#define ASM_SYMBOL_FUNCTION(name) .type name, @function
#define ASM_SYMBOL_SIZE(name) .size name, . - name

#else  // COFF

// The image maps no range of its own: routine alignment is enough.
#define ASM_CODE_SECTION                          \
  .section .text$bootcpu, "xr";                   \
  .p2align ASM_CODE_ALIGNMENT_LOG2
// Storage class 2 (external), type 0x20 (function).
#define ASM_SYMBOL_FUNCTION(name) .def name; .scl 2; .type 32; .endef
#define ASM_SYMBOL_SIZE(name)

#endif

// A global routine, aligned, with its entry label.
#define ASM_ROUTINE(name)                         \
  .globl name;                                    \
  ASM_SYMBOL_FUNCTION(name);                      \
  .p2align ASM_CODE_ALIGNMENT_LOG2, ASM_NOP_FILL; \
  name:

#define ASM_ROUTINE_END(name) ASM_SYMBOL_SIZE(name)

// A global label inside a routine or its data (the start and end of a block
// that is copied elsewhere, a field patched before the copy runs).
#define ASM_LABEL(name) .globl name; name:
// clang-format on
