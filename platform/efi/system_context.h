// The processor state an interrupt handler receives: EFI_SYSTEM_CONTEXT_X64
// in its published field order (the FXSAVE image at byte 8, general registers
// last) and the exception vector numbers handlers are registered for.
#pragma once

#include "platform/efi/types.h"

using EFI_EXCEPTION_TYPE = INTN;

inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_DIVIDE_ERROR = 0;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_DEBUG = 1;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_NMI = 2;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_BREAKPOINT = 3;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_OVERFLOW = 4;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_BOUND = 5;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_INVALID_OPCODE = 6;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_DOUBLE_FAULT = 8;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_INVALID_TSS = 10;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_SEG_NOT_PRESENT = 11;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_STACK_FAULT = 12;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_GP_FAULT = 13;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_PAGE_FAULT = 14;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_FP_ERROR = 16;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_ALIGNMENT_CHECK = 17;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_MACHINE_CHECK = 18;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_SIMD = 19;

// The 512-byte FXSAVE image of 64-bit mode. Reserved1 holds MXCSR and its
// mask; each x87/MMX register takes 10 of its 16 bytes.
struct EFI_FX_SAVE_STATE_X64 {
  UINT16 Fcw;
  UINT16 Fsw;
  UINT16 Ftw;
  UINT16 Opcode;
  UINT64 Rip;
  UINT64 DataOffset;
  UINT8 Reserved1[8];
  UINT8 St0Mm0[10], Reserved2[6];
  UINT8 St1Mm1[10], Reserved3[6];
  UINT8 St2Mm2[10], Reserved4[6];
  UINT8 St3Mm3[10], Reserved5[6];
  UINT8 St4Mm4[10], Reserved6[6];
  UINT8 St5Mm5[10], Reserved7[6];
  UINT8 St6Mm6[10], Reserved8[6];
  UINT8 St7Mm7[10], Reserved9[6];
  UINT8 Xmm0[16];
  UINT8 Xmm1[16];
  UINT8 Xmm2[16];
  UINT8 Xmm3[16];
  UINT8 Xmm4[16];
  UINT8 Xmm5[16];
  UINT8 Xmm6[16];
  UINT8 Xmm7[16];
  UINT8 Xmm8[16];
  UINT8 Xmm9[16];
  UINT8 Xmm10[16];
  UINT8 Xmm11[16];
  UINT8 Xmm12[16];
  UINT8 Xmm13[16];
  UINT8 Xmm14[16];
  UINT8 Xmm15[16];
  UINT8 Reserved11[6 * 16];
};

// FXSAVE needs a 16-byte aligned image, so a record whose FxSaveState is
// aligned starts at 8 modulo 16. The type itself asks only for 8 (no padding
// may enter the published layout).
struct EFI_SYSTEM_CONTEXT_X64 {
  UINT64 ExceptionData;
  EFI_FX_SAVE_STATE_X64 FxSaveState;
  UINT64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT64 Cr0, Cr1, Cr2, Cr3, Cr4, Cr8;
  UINT64 Rflags;
  UINT64 Ldtr, Tr;
  UINT64 Gdtr[2], Idtr[2];
  UINT64 Rip;
  UINT64 Gs, Fs, Es, Ds, Cs, Ss;
  UINT64 Rdi, Rsi, Rbp, Rsp, Rbx, Rdx, Rcx, Rax;
  UINT64 R8, R9, R10, R11, R12, R13, R14, R15;
};

// Passed by value: one pointer wide, so it travels in a register (RDX for a
// handler's second argument) exactly as the record's address would.
union EFI_SYSTEM_CONTEXT {
  EFI_SYSTEM_CONTEXT_X64* SystemContextX64;
};

static_assert(sizeof(EFI_FX_SAVE_STATE_X64) == 512, "the FXSAVE image");
static_assert(offsetof(EFI_FX_SAVE_STATE_X64, Rip) == 8 && offsetof(EFI_FX_SAVE_STATE_X64, Reserved1) == 24 &&
                  offsetof(EFI_FX_SAVE_STATE_X64, St0Mm0) == 32 &&
                  offsetof(EFI_FX_SAVE_STATE_X64, St7Mm7) == 144 &&
                  offsetof(EFI_FX_SAVE_STATE_X64, Xmm0) == 160 &&
                  offsetof(EFI_FX_SAVE_STATE_X64, Xmm15) == 400 &&
                  offsetof(EFI_FX_SAVE_STATE_X64, Reserved11) == 416,
              "FXSAVE offsets of 64-bit mode");
static_assert(sizeof(EFI_SYSTEM_CONTEXT_X64) == 856, "107 words and the FXSAVE image");
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, FxSaveState) == 8, "FXSAVE image after ExceptionData");
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, Dr0) == 520 && offsetof(EFI_SYSTEM_CONTEXT_X64, Dr6) == 552 &&
                  offsetof(EFI_SYSTEM_CONTEXT_X64, Dr7) == 560,
              "debug registers");
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, Cr0) == 568 && offsetof(EFI_SYSTEM_CONTEXT_X64, Cr1) == 576 &&
                  offsetof(EFI_SYSTEM_CONTEXT_X64, Cr2) == 584 &&
                  offsetof(EFI_SYSTEM_CONTEXT_X64, Cr8) == 608,
              "control registers");
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, Rflags) == 616 &&
                  offsetof(EFI_SYSTEM_CONTEXT_X64, Ldtr) == 624 &&
                  offsetof(EFI_SYSTEM_CONTEXT_X64, Tr) == 632 &&
                  offsetof(EFI_SYSTEM_CONTEXT_X64, Gdtr) == 640 &&
                  offsetof(EFI_SYSTEM_CONTEXT_X64, Idtr) == 656 &&
                  offsetof(EFI_SYSTEM_CONTEXT_X64, Rip) == 672,
              "flags, descriptor tables and instruction pointer");
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, Gs) == 680 && offsetof(EFI_SYSTEM_CONTEXT_X64, Cs) == 712 &&
                  offsetof(EFI_SYSTEM_CONTEXT_X64, Ss) == 720,
              "segment selectors");
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, Rdi) == 728 && offsetof(EFI_SYSTEM_CONTEXT_X64, Rsp) == 752 &&
                  offsetof(EFI_SYSTEM_CONTEXT_X64, Rcx) == 776 &&
                  offsetof(EFI_SYSTEM_CONTEXT_X64, Rax) == 784 &&
                  offsetof(EFI_SYSTEM_CONTEXT_X64, R8) == 792 && offsetof(EFI_SYSTEM_CONTEXT_X64, R15) == 848,
              "general registers");
static_assert(sizeof(EFI_SYSTEM_CONTEXT) == sizeof(VOID*), "passed in one register");
