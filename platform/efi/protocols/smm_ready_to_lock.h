// The DXE SMM ready-to-lock protocol: installed (with no interface the driver
// reads) at the point after which system-management memory is locked.
#pragma once

#include "platform/efi/guid.h"

inline constexpr EFI_GUID EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID = {
    0x60FF8964, 0xE906, 0x41D0, {0xAF, 0xED, 0xF2, 0x41, 0xE9, 0x74, 0xE0, 0x8E}};
