// EFI_GUID in its published layout (a 32-bit, two 16-bit and eight 8-bit
// fields, so the text form 7739F24C-93D7-11D4-9A3A-0090273FC14D reads
// {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}).
#pragma once

#include "platform/efi/types.h"

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];

  // All 16 bytes take part.
  friend constexpr bool operator==(const EFI_GUID&, const EFI_GUID&) = default;
};

static_assert(sizeof(EFI_GUID) == 16, "a GUID is 128 bits");
static_assert(offsetof(EFI_GUID, Data2) == 4 && offsetof(EFI_GUID, Data3) == 6 &&
                  offsetof(EFI_GUID, Data4) == 8,
              "published field offsets");
