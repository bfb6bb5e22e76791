// The native-call bridge's side of the calling convention: the checks on the
// emulated caller and the callee's clobbering of the volatile registers, so
// that emulated code relying on what a callee may change shows at once.
#include "sim/machine/native_call_convention.h"

#include "platform/control_registers.h"

namespace sim {

namespace {

constexpr uint64_t kCallStackAlignment = 16;
constexpr uint64_t kReturnAddressBytes = sizeof(uint64_t);

// The flags a callee may leave changed (DF it must leave clear).
constexpr uint64_t kArithmeticFlags =
    cr::Rflags().set_cf(true).set_pf(true).set_af(true).set_zf(true).set_sf(true).set_of(true).value();

// What a callee leaves in a volatile register: kNativeNoResult with the
// register's number in the low bits (XMM registers from kXmmNumbers).
constexpr uint64_t kXmmNumbers = 0x100;
constexpr unsigned kVolatileXmmCount = 6;  // XMM0-XMM5

constexpr uint64_t Clobbered(uint64_t number) {
  return kNativeNoResult | number;
}

}  // namespace

const char* NativeCallBreach(const emu::GeneralRegisters& atCall) {
  if (cr::Rflags(atCall.rflags).df()) return "the direction flag set";
  if ((atCall.rsp + kReturnAddressBytes) % kCallStackAlignment != 0) {
    return "the stack not 16-byte aligned at the call (RSP + 8)";
  }
  return nullptr;
}

void ReturnFromNativeCallee(emu::Engine& engine, uint64_t rax) {
  constexpr uint64_t kRcx = 1, kRdx = 2, kR8 = 8, kR9 = 9, kR10 = 10, kR11 = 11;
  emu::GeneralRegisters r = engine.general();
  r.rcx = Clobbered(kRcx);
  r.rdx = Clobbered(kRdx);
  r.r8 = Clobbered(kR8);
  r.r9 = Clobbered(kR9);
  r.r10 = Clobbered(kR10);
  r.r11 = Clobbered(kR11);
  r.rflags ^= kArithmeticFlags;
  engine.set_general(r);
  for (unsigned i = 0; i < kVolatileXmmCount; ++i) {
    const uint64_t low = Clobbered(kXmmNumbers | i);
    engine.set_vector_register(i, {low, ~low});
  }
  engine.ReturnFromNativeCall(rax);
}

}  // namespace sim
