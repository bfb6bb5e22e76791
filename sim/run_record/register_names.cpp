// The register and context-field name tables.
#include "sim/run_record/register_names.h"

namespace sim::run_record {

namespace {

// Name and member pointer come from the same token, so a row's text cannot drift from the member
// it reads.
#define GENERAL_REGISTER(name) \
  { #name, &emu::GeneralRegisters::name }
constexpr RegisterName kRegisters[] = {
    GENERAL_REGISTER(rax), GENERAL_REGISTER(rbx), GENERAL_REGISTER(rcx), GENERAL_REGISTER(rdx),
    GENERAL_REGISTER(rsi), GENERAL_REGISTER(rdi), GENERAL_REGISTER(rbp), GENERAL_REGISTER(r8),
    GENERAL_REGISTER(r9),  GENERAL_REGISTER(r10), GENERAL_REGISTER(r11), GENERAL_REGISTER(r12),
    GENERAL_REGISTER(r13), GENERAL_REGISTER(r14), GENERAL_REGISTER(r15), GENERAL_REGISTER(rflags),
};
#undef GENERAL_REGISTER

// As above; the table takes UINT64 members only, so a field of another type fails to compile here.
#define CONTEXT_FIELD(name) \
  { #name, &EFI_SYSTEM_CONTEXT_X64::name }
constexpr ContextField kFields[] = {
    CONTEXT_FIELD(ExceptionData),
    CONTEXT_FIELD(Dr0),
    CONTEXT_FIELD(Dr1),
    CONTEXT_FIELD(Dr2),
    CONTEXT_FIELD(Dr3),
    CONTEXT_FIELD(Dr6),
    CONTEXT_FIELD(Dr7),
    CONTEXT_FIELD(Cr0),
    CONTEXT_FIELD(Cr1),
    CONTEXT_FIELD(Cr2),
    CONTEXT_FIELD(Cr3),
    CONTEXT_FIELD(Cr4),
    CONTEXT_FIELD(Cr8),
    CONTEXT_FIELD(Rflags),
    CONTEXT_FIELD(Ldtr),
    CONTEXT_FIELD(Tr),
    CONTEXT_FIELD(Rip),
    CONTEXT_FIELD(Gs),
    CONTEXT_FIELD(Fs),
    CONTEXT_FIELD(Es),
    CONTEXT_FIELD(Ds),
    CONTEXT_FIELD(Cs),
    CONTEXT_FIELD(Ss),
    CONTEXT_FIELD(Rdi),
    CONTEXT_FIELD(Rsi),
    CONTEXT_FIELD(Rbp),
    CONTEXT_FIELD(Rsp),
    CONTEXT_FIELD(Rbx),
    CONTEXT_FIELD(Rdx),
    CONTEXT_FIELD(Rcx),
    CONTEXT_FIELD(Rax),
    CONTEXT_FIELD(R8),
    CONTEXT_FIELD(R9),
    CONTEXT_FIELD(R10),
    CONTEXT_FIELD(R11),
    CONTEXT_FIELD(R12),
    CONTEXT_FIELD(R13),
    CONTEXT_FIELD(R14),
    CONTEXT_FIELD(R15),
};
#undef CONTEXT_FIELD

}  // namespace

// The span views a constant table with static lifetime, so callers may keep it.
std::span<const RegisterName> InterruptedRegisterNames() {
  return kRegisters;
}

std::span<const ContextField> ContextFields() {
  return kFields;
}

// Searches the table in order and compares exactly, case included: "Rcx" is found, "rcx" gives
// null. The result points into the static table, so callers may keep it and must not free it.
const ContextField* ContextFieldByName(const std::string& name) {
  for (const ContextField& f : kFields) {
    // One side is a std::string, so this compares characters, not addresses.
    if (name == f.name) return &f;
  }
  return nullptr;
}

}  // namespace sim::run_record
