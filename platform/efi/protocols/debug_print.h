// DEBUG_PRINT_PROTOCOL: the platform's debug output. Print takes a channel
// mask (one bit per channel), a format of 8-bit characters and the caller's
// variable arguments as an EFIAPI argument list.
#pragma once

#include "platform/efi/guid.h"
#include "platform/efi/types.h"

inline constexpr EFI_GUID DEBUG_PRINT_PROTOCOL_GUID = {
    0x669ED5B1, 0x49A3, 0x4C59, {0x9D, 0x2D, 0x04, 0x32, 0xAD, 0x6C, 0xDB, 0x61}};

// The driver discards the result.
using DEBUG_PRINT_PROTOCOL_PRINT = EFI_STATUS(EFIAPI*)(UINT64 ChannelMask, const CHAR8* Format,
                                                       VA_LIST_MS Arguments);

// Print is the first member; the driver uses no other, so none is declared.
struct DEBUG_PRINT_PROTOCOL {
  DEBUG_PRINT_PROTOCOL_PRINT Print;
};

static_assert(offsetof(DEBUG_PRINT_PROTOCOL, Print) == 0, "Print opens the interface");
