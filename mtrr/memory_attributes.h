// Memory attribute requests: SetMemoryAttributes gives a physical range a
// cache type through the MTRR image, and ApplyMtrrs commits the image on
// every processor.
#pragma once

#include "platform/efi/protocols/cpu_arch.h"

// The CPU architectural protocol's member. This is not consulted (callers
// inside the driver pass null). Results: EFI_SUCCESS, EFI_UNSUPPORTED (the
// request is refused before anything is written), EFI_ACCESS_DENIED (the
// part below 1 MB does not fall on fixed-range byte boundaries),
// EFI_OUT_OF_RESOURCES (the layout needs more than eight pairs). A failed
// request writes no MTRR on any processor.
EFI_STATUS EFIAPI SetMemoryAttributes(EFI_CPU_ARCH_PROTOCOL* This, EFI_PHYSICAL_ADDRESS BaseAddress,
                                      UINT64 Length, UINT64 Attributes);

// The commit procedure the dispatch engine runs on every processor at once;
// both arguments are ignored.
EFIAPI void ApplyMtrrs(uint8_t ProcessorIndex, uint64_t Argument);
