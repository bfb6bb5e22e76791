// The firmware's base data types, with their published names and widths, for
// driver code and the simulated firmware alike. UINTN is 64 bits wide on
// x86-64 in both builds (never `long`, which differs between them).
#pragma once

#include "platform/base/calling_convention.h"
#include "platform/base/types.h"

using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using INT8 = int8_t;
using INT16 = int16_t;
using INT32 = int32_t;
using INT64 = int64_t;
using UINTN = uint64_t;
using INTN = int64_t;
using BOOLEAN = uint8_t;
using CHAR8 = char;
using CHAR16 = char16_t;  // strings are u"" literals: wchar_t differs between the builds
using VOID = void;

using EFI_STATUS = UINTN;
using EFI_HANDLE = VOID*;
using EFI_EVENT = VOID*;
using EFI_TPL = UINTN;
using EFI_LBA = UINT64;
using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_VIRTUAL_ADDRESS = UINT64;

// The variable-argument list of EFIAPI variadics. Only an EFIAPI function can
// start one; it is handed on to EFIAPI consumers as a plain value.
using VA_LIST_MS = __builtin_ms_va_list;
#define VA_START_MS(list, last) __builtin_ms_va_start(list, last)
#define VA_ARG_MS(list, type) __builtin_va_arg(list, type)
#define VA_END_MS(list) __builtin_ms_va_end(list)

// A doubly-linked list link; an empty list head points at itself both ways.
struct LIST_ENTRY {
  LIST_ENTRY* ForwardLink;
  LIST_ENTRY* BackLink;
};

static_assert(sizeof(UINTN) == 8 && sizeof(INTN) == 8, "natural width is 64 bits on x86-64");
static_assert(sizeof(BOOLEAN) == 1 && sizeof(CHAR16) == 2, "published widths");
static_assert(sizeof(EFI_HANDLE) == 8 && sizeof(EFI_EVENT) == 8, "handles are pointers");
static_assert(sizeof(LIST_ENTRY) == 16, "two links");
