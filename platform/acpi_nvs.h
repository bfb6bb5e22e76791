// Copies of code and tables into ACPI NVS memory, which outlives boot
// services and survives S3.
#pragma once

#include "platform/base/types.h"
#include "platform/efi/memory.h"

// Allocates EfiACPIMemoryNVS pool of size + 16 bytes, rounds the address up
// to a multiple of 16, copies `size` bytes there and returns that address
// (0 when the pool cannot be allocated).
uint64_t CopyToAcpiNvs(const void* source, uint32_t size);
// The same into pool of another memory type.
uint64_t CopyToPool(EFI_MEMORY_TYPE type, const void* source, uint32_t size);
