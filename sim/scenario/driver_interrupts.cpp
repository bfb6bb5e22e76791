// The driver's IDTR image and the driver's native code that emulated code
// calls: the default exception handler, the start-up fault handler, and the
// idle loop that the application processors' entry routines call.
#include "sim/scenario/driver_interrupts.h"

#include "interrupts/default_exception_handler.h"
#include "interrupts/idt.h"
#include "mp/ap_code.h"
#include "mp/startup_fault_handler.h"
#include "sim/machine/machine.h"
#include "sim/machine/native_interrupt_handler.h"

namespace sim::scenario {

namespace {

// What the entry routine leaves below the slot's StackTop at its call: the
// home space and the return address.
constexpr uint64_t kIdleLoopCallDepth = AP_CALL_HOME_SPACE + sizeof(uint64_t);

// The hand-over from an entry routine into the compiled idle loop. Native
// code runs on the context's own stack, so the stack pointer the entry
// routine set is checked here against the slot's StackTop. The check is the
// simulation's, not the driver's: it reads the shared words atomically and
// orders nothing. A role exchange may swap this slot's StackTop with the
// BSP's on another processor between the entry's read and this check (the
// processor counts as arrived before it gets here), so a stack top that has
// moved to another slot meanwhile is accepted too.
bool IsSomeSlotsStackTop(const PROCESSOR_TABLE* table, uint64_t top) {
  const uint8_t count = __atomic_load_n(&table->ProcessorCount, __ATOMIC_RELAXED);
  for (uint8_t i = 0; i < count && i < kMaxProcessors; ++i) {
    if (__atomic_load_n(&table->Slots[i].StackTop, __ATOMIC_RELAXED) == top) return true;
  }
  return false;
}

uint64_t EnterIdleLoop(const NativeCall& call) {
  const auto* slot = reinterpret_cast<const AP_SLOT*>(call.rdx);
  const uint64_t stackTop = __atomic_load_n(&slot->StackTop, __ATOMIC_RELAXED);
  const auto* table = reinterpret_cast<const PROCESSOR_TABLE*>(call.rcx);
  if (call.rsp + kIdleLoopCallDepth != stackTop &&
      !IsSomeSlotsStackTop(table, call.rsp + kIdleLoopCallDepth)) {
    Machine::Current().Fail(FaultKind::kCallingConvention, -1, call.target,
                            "ApIdleLoop entered with RSP 0x%llx; slot %llu's StackTop is 0x%llx",
                            static_cast<unsigned long long>(call.rsp),
                            static_cast<unsigned long long>(call.r8),
                            static_cast<unsigned long long>(stackTop));
  }
  ApIdleLoop(reinterpret_cast<PROCESSOR_TABLE*>(call.rcx), reinterpret_cast<AP_SLOT*>(call.rdx), call.r8);
}

}  // namespace

const cpu::DescriptorTablePointer& DriverIdtr() {
  return mIdtr;
}

void RegisterDriverInterruptHandlers(Machine& machine) {
  // Both halt the processor for good.
  RegisterNativeInterruptHandler(machine, DefaultExceptionHandler);
  RegisterNativeInterruptHandler(machine, StartupFaultHandler);
  machine.RegisterNative(reinterpret_cast<uint64_t>(&ApIdleLoop), &EnterIdleLoop);
}

}  // namespace sim::scenario
