// Machine-code routines of the image's processor seam (platform/x64/*.S).
// They are called from compiled code in the firmware's calling convention;
// the cpu:: functions that need them are thin wrappers.
#pragma once

#include "platform/cpu.h"

extern "C" {

// CPUID with EAX, EBX and SI preset. Returns SI as CPUID left it; every
// other general register and RFLAGS are restored.
EFIAPI uint16_t X64CpuidPresetSi(uint32_t eax, uint32_t ebx, uint16_t si);

// Publishes the caller's stack pointer in *publish and resumes the stack
// pointer found in *take (see exchange_context.S).
EFIAPI void X64ExchangeExecutionContext(volatile uint64_t* publish, volatile uint64_t* take);

}  // extern "C"
