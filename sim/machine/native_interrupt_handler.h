// Makes an EFI_CPU_INTERRUPT_HANDLER callable from emulated code: the shared
// interrupt entry routine calls it with the vector in RCX and the context
// record in RDX (Microsoft x64 convention); the handler runs natively on the
// processor's context and, returning nothing, leaves RAX undefined.
#pragma once

#include "platform/efi/protocols/cpu_arch.h"
#include "sim/machine/machine.h"
#include "sim/machine/native_call_convention.h"

namespace sim {

inline void RegisterNativeInterruptHandler(Machine& machine, EFI_CPU_INTERRUPT_HANDLER handler) {
  machine.RegisterNative(reinterpret_cast<uint64_t>(handler), [handler](const NativeCall& call) {
    handler(static_cast<EFI_EXCEPTION_TYPE>(call.rcx),
            EFI_SYSTEM_CONTEXT{reinterpret_cast<EFI_SYSTEM_CONTEXT_X64*>(call.rdx)});
    return kNativeNoResult;
  });
}

}  // namespace sim
