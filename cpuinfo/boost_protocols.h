// The three platform protocols whose installation switches core performance
// boost (family 15h models 60h-6Fh) and the application processors off and
// on again. The driver never uses their interfaces: only the installation
// matters.
#pragma once

#include "platform/efi/guid.h"

// Installed when the platform wants boost and the application processors off.
inline constexpr EFI_GUID kPlatformPowerDownProtocolGuid = {
    0x56A12F31, 0x1AE8, 0x47E8, {0xAB, 0x28, 0x4A, 0xAF, 0x6B, 0xDA, 0xA8, 0x34}};
// Either of these two switches them back on.
inline constexpr EFI_GUID kPlatformPowerUpProtocolGuid = {
    0x03CCB061, 0xCDA8, 0x4C45, {0x96, 0x09, 0xEC, 0xDB, 0xCF, 0xD9, 0xE2, 0x39}};
inline constexpr EFI_GUID kPlatformPowerUpAltProtocolGuid = {
    0xC8AC3A9A, 0x3AEA, 0x4526, {0xA2, 0xA3, 0xB5, 0x7E, 0x7F, 0x68, 0xC3, 0x7E}};
