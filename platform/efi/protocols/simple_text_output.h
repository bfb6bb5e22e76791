// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL as far as writing a string: the members in
// published order, the two that are called typed.
#pragma once

#include "platform/efi/types.h"

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
using EFI_TEXT_RESET = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                           BOOLEAN ExtendedVerification);
using EFI_TEXT_STRING = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_TEXT_RESET Reset;
  EFI_TEXT_STRING OutputString;
  VOID* TestString;
  VOID* QueryMode;
  VOID* SetMode;
  VOID* SetAttribute;
  VOID* ClearScreen;
  VOID* SetCursorPosition;
  VOID* EnableCursor;
  VOID* Mode;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 80 &&
                  offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 8 &&
                  offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == 72,
              "published layout");
