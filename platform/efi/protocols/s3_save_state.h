// EFI_S3_SAVE_STATE_PROTOCOL, known here by GUID only: the driver locates it
// and keeps the pointer, but never calls it, so its layout stays incomplete.
#pragma once

#include "platform/efi/guid.h"

inline constexpr EFI_GUID EFI_S3_SAVE_STATE_PROTOCOL_GUID = {
    0xE857CAF6, 0xC46B, 0x41B5, {0x9D, 0x95, 0x26, 0x89, 0x10, 0xD4, 0xB0, 0xF3}};

struct EFI_S3_SAVE_STATE_PROTOCOL;
