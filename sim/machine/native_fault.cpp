// The general-protection fault of native code's access to an MSR the board
// does not implement: delivered through the processor's IDT, as the
// processor would, when the IDT has a present gate for vector 13; the run
// then ends as the fault, since native code cannot resume at the faulting
// instruction.
#include <cstdio>
#include <cstring>

#include "platform/control_registers.h"
#include "sim/emu/x86.h"
#include "sim/exec/sim_lock.h"
#include "sim/machine/machine.h"

namespace sim {

namespace {

constexpr unsigned kHighHalfShift = 32;
constexpr uint64_t kLowHalfMask = 0xFFFFFFFF;
constexpr size_t kAccessTextBytes = 96;

// Whether the IDT `idtr` describes holds a present gate for `vector`.
bool HasPresentGate(Machine& m, const cpu::DescriptorTablePointer& idtr, uint8_t vector) {
  const uint64_t offset = uint64_t{vector} * emu::x86::kGateSize;
  if (offset + emu::x86::kGateSize - 1 > idtr.limit) return false;
  const uint8_t* gate = m.PhysicalBytes(idtr.base + offset, emu::x86::kGateSize);
  if (gate == nullptr) return false;
  uint64_t low = 0;
  std::memcpy(&low, gate, sizeof low);
  return emu::x86::GateLow(low).present();
}

}  // namespace

void Machine::FaultNativeMsrAccess(Processor& p, bool write, uint32_t msr, uint64_t value) {
  char access[kAccessTextBytes];
  std::snprintf(access, sizeof access, "%s 0x%08x: MSR not implemented (#GP)", write ? "wrmsr" : "rdmsr",
                msr);
  bool insideDelivery = false;
  {
    SimLock lock(lock_);
    insideDelivery = sched_[p.index()]->openDeliveries > 0;
  }
  // A fault inside a handler path is not delivered again: the processor's
  // one interrupt stack is in use.
  if (!insideDelivery && HasPresentGate(*this, p.system.idtr, emu::x86::kGeneralProtection)) {
    emu::GeneralRegisters operands{};
    operands.rcx = msr;
    if (write) {
      operands.rax = value & kLowHalfMask;
      operands.rdx = value >> kHighHalfShift;
    }
    operands.rflags = cr::kRflagsReserved1;
    InterruptReturn back{};
    if (DeliverInterrupt(p, emu::x86::kGeneralProtection, emu::x86::kNullErrorCode, operands, &back,
                         access)) {
      Fail(FaultKind::kUnimplementedMsr, emu::x86::kGeneralProtection, 0,
           "%s; the vector-13 handler returned, and native code cannot resume at the faulting instruction",
           access);
    }
  }
  Fail(FaultKind::kUnimplementedMsr, emu::x86::kGeneralProtection, 0, "%s", access);
}

}  // namespace sim
