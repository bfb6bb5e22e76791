// The platform's "Setup" variable: its name, its vendor GUID (which
// "SetupCpuFeatures" shares) and the offsets of the bytes the driver's
// subsystems read or write in mSetupData.
#pragma once

#include "platform/efi/guid.h"
#include "platform/efi/types.h"

inline constexpr EFI_GUID SETUP_VENDOR_GUID = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
inline constexpr CHAR16 kSetupVariableName[] = u"Setup";

// Byte offsets of the fields the driver uses.
namespace setup {
inline constexpr uint32_t kPstateLimit = 0x4E;
inline constexpr uint32_t kVirtualizationEnable = 0x50;
inline constexpr uint32_t kNoExecuteEnable = 0x51;
inline constexpr uint32_t kCpuFamily17h = 0x56;
inline constexpr uint32_t kLegacyRegionProtect = 0x176;
}  // namespace setup
