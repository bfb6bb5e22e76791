// The shared interrupt entry routine as the C++ side sees it: the labels
// that delimit the machine code copied at run time and its patch slot for
// the handler table's address, and the checks that the routine's record
// offsets are those of the published context layout.
#pragma once

#include "interrupts/x64/interrupt_entry_layout.h"
#include "platform/base/types.h"
#include "platform/efi/system_context.h"

extern "C" {
// interrupts/x64/common_interrupt_entry.S
extern const uint8_t CommonInterruptEntry[];
extern const uint8_t CommonInterruptEntryEnd[];
// The 8-byte immediate the routine loads as the handler table's address.
extern const uint8_t CommonInterruptEntryHandlerTable[];
}

static_assert(CONTEXT_FX_SAVE_STATE == offsetof(EFI_SYSTEM_CONTEXT_X64, FxSaveState) &&
                  CONTEXT_FX_SAVE_BYTES == sizeof(EFI_FX_SAVE_STATE_X64),
              "FXSAVE image");
static_assert(CONTEXT_RSI == offsetof(EFI_SYSTEM_CONTEXT_X64, Rsi) &&
                  CONTEXT_RBP == offsetof(EFI_SYSTEM_CONTEXT_X64, Rbp) &&
                  CONTEXT_RBX == offsetof(EFI_SYSTEM_CONTEXT_X64, Rbx) &&
                  CONTEXT_RDX == offsetof(EFI_SYSTEM_CONTEXT_X64, Rdx) &&
                  CONTEXT_RCX == offsetof(EFI_SYSTEM_CONTEXT_X64, Rcx),
              "general registers the routine reloads");
static_assert(CONTEXT_R8 == offsetof(EFI_SYSTEM_CONTEXT_X64, R8) &&
                  CONTEXT_R9 == offsetof(EFI_SYSTEM_CONTEXT_X64, R9) &&
                  CONTEXT_R10 == offsetof(EFI_SYSTEM_CONTEXT_X64, R10) &&
                  CONTEXT_R11 == offsetof(EFI_SYSTEM_CONTEXT_X64, R11) &&
                  CONTEXT_R12 == offsetof(EFI_SYSTEM_CONTEXT_X64, R12) &&
                  CONTEXT_R13 == offsetof(EFI_SYSTEM_CONTEXT_X64, R13) &&
                  CONTEXT_R14 == offsetof(EFI_SYSTEM_CONTEXT_X64, R14) &&
                  CONTEXT_R15 == offsetof(EFI_SYSTEM_CONTEXT_X64, R15),
              "R8-R15");
