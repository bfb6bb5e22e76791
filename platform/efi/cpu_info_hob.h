// The name of the platform's GUID extension HOB with processor data, which an
// earlier boot phase leaves in the HOB list for this driver.
#pragma once

#include "platform/efi/guid.h"

inline constexpr EFI_GUID CPU_INFO_HOB_GUID = {
    0x2E547CB5, 0x40F8, 0x4F3E, {0x8A, 0xF4, 0x19, 0x52, 0xAA, 0xD5, 0x5A, 0x0C}};
