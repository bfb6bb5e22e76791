// The handler of exception vectors 0-19 when no one else registers one: the
// vector on the POST-code port, then the processor stops for good.
#pragma once

#include "platform/cpu.h"
#include "platform/efi/system_context.h"

// Writes the low 8 bits of the vector to port 0x80, disables interrupts and
// halts forever.
[[noreturn]] EFIAPI void DefaultExceptionHandler(EFI_EXCEPTION_TYPE InterruptType,
                                                 EFI_SYSTEM_CONTEXT SystemContext);
