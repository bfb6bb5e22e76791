// The fixed-range MTRR engine: applies the part of a request below 1 MB to
// the image's fixed-range rows, byte by byte, and marks the rows it changed
// for the commit.
#pragma once

#include "platform/base/types.h"
#include "platform/efi/status.h"

// Gives [Base, End) the memory type Type in mFixedMtrrTable; End is lowered
// to 1 MB. Both ends must fall on a byte boundary of the row that holds
// them (64 KB below 512 KB, 16 KB up to 768 KB, 4 KB above), else
// EFI_ACCESS_DENIED and nothing is edited. A replaced byte loses its
// routing bits in the image; the commit puts each processor's own back.
EFI_STATUS SetFixedMtrrRange(uint64_t Base, uint64_t End, uint32_t Type);
