// The calling convention at the bridge from emulated code into native code:
// what the emulated caller must have at the call, and what a native callee
// leaves behind in the registers the convention lets it change.
#pragma once

#include <cstdint>

#include "sim/emu/engine.h"

namespace sim {

// RAX after a native callee that returns nothing: the convention leaves it
// undefined, so the bridge puts a value there no caller may rely on (the
// base of the values the other volatile registers get, RAX being number 0).
inline constexpr uint64_t kNativeNoResult = 0x0C10BBE4ED000000;

// Why `atCall` (the emulated registers at a stop for a native call, the
// return address at [RSP]) breaks the convention: the direction flag set,
// or RSP + 8 not 16-byte aligned. nullptr when it keeps it.
const char* NativeCallBreach(const emu::GeneralRegisters& atCall);

// Returns from a native call into the emulated caller as a real callee
// would: RAX = `rax`; RCX, RDX, R8-R11 and XMM0-XMM5 each hold a distinct
// fixed value; the arithmetic flags are inverted. The registers the callee
// preserves and the direction flag (clear) stay as they were.
void ReturnFromNativeCallee(emu::Engine& engine, uint64_t rax);

}  // namespace sim
