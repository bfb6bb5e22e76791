// The names by which scripts and reports give registers: the interrupted
// code's general registers (lower case) and the 64-bit scalar fields of the
// context record (their published names).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/efi/system_context.h"
#include "sim/emu/engine.h"

namespace sim::run_record {

// rax..r15 in encoding order, then rflags (rsp and rip are not among them:
// the interrupted code runs at the sentinel).
struct RegisterName {
  const char* name;
  uint64_t emu::GeneralRegisters::*member;
};
std::span<const RegisterName> InterruptedRegisterNames();

// The Gdtr and Idtr images and the FXSAVE image are not among them.
struct ContextField {
  const char* name;
  UINT64 EFI_SYSTEM_CONTEXT_X64::*member;
};
std::span<const ContextField> ContextFields();
// Null for a name no field has.
const ContextField* ContextFieldByName(const std::string& name);

}  // namespace sim::run_record
