// The device-path node header. The driver passes device paths only through
// the boot services it never calls; the header gives those pointers a type.
#pragma once

#include "platform/efi/types.h"

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];  // little-endian length of the node, this header included
};

static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "published size");
