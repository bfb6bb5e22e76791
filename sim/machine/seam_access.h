// The processor seam's face of the machine: the scheduling point, the
// current processor's hardware and shared-memory accesses and the context
// primitives. Only the seam (sim/seam/cpu_seam.cpp) and emulated code's host
// use it; tests and boards build, drive and inspect through Machine itself.
#pragma once

#include <cstdint>

#include "sim/machine/machine.h"

namespace sim {

// Keeps no state beyond the machine reference, so the spin watch and the schedule stay with the
// machine. For an access the caller performs itself, Enter comes first, then the access, then its
// note; LoadShared, StoreShared and PauseHint enter the scheduling point themselves, and an extra
// Enter would charge the time twice.
class SeamAccess {
 public:
  explicit SeamAccess(Machine& machine) : m_(machine) {}

  // Other processors may run before this returns. kExchange leaves the spin watch untouched, so
  // NoteLoad or NoteProgress must follow once the result is known.
  void Enter(Processor& p, uint64_t costPs, SeamOp op) { m_.SeamEnter(p, costPs, op); }
  // May put the processor to sleep: with a threshold of 3, the first load of a word records it and
  // the fourth with the same value sleeps.
  void NoteLoad(Processor& p, uint64_t address, unsigned width, uint64_t value) {
    m_.NoteLoad(p, address, width, value);
  }
  void NoteProgress(Processor& p) { m_.NoteProgress(p); }
  uint64_t LoadShared(const volatile void* location, unsigned width) {
    return m_.LoadShared(location, width);
  }
  // Keeps the low bytes of `value`: width 2 stores 0x12345 as 0x2345.
  void StoreShared(volatile void* location, unsigned width, uint64_t value) {
    m_.StoreShared(location, width, value);
  }
  void PauseHint() { m_.PauseHint(); }
  void BeforePhysicalWrite(uint64_t address, uint64_t size) { m_.BeforePhysicalWrite(address, size); }
  void AfterDeviceAccess(Processor& p) { m_.AfterDeviceAccess(p); }

  bool ReadMsr(Processor& p, uint32_t msr, uint64_t* value) { return m_.ReadMsr(p, msr, value); }
  bool WriteMsr(Processor& p, uint32_t msr, uint64_t value) { return m_.WriteMsr(p, msr, value); }
  bool PortIn(Processor& p, uint16_t port, unsigned width, uint32_t* value) {
    return m_.PortIn(p, port, width, value);
  }
  bool PortOut(Processor& p, uint16_t port, unsigned width, uint32_t value) {
    return m_.PortOut(p, port, width, value);
  }
  bool MmioRead(Processor& p, uint64_t address, unsigned width, uint64_t* value) {
    return m_.MmioRead(p, address, width, value);
  }
  bool MmioWrite(Processor& p, uint64_t address, unsigned width, uint64_t value) {
    return m_.MmioWrite(p, address, width, value);
  }
  uint64_t ReadTsc(Processor& p) { return m_.ReadTsc(p); }
  // `value` counts only for a write; the run ends even if the guest's handler returns.
  [[noreturn]] void FaultNativeMsrAccess(Processor& p, bool write, uint32_t msr, uint64_t value) {
    m_.FaultNativeMsrAccess(p, write, msr, value);
  }

  // Context primitives.
  [[noreturn]] void HaltForever(Processor& p) { m_.HaltForever(p); }
  [[noreturn]] void SpinForever(Processor& p) { m_.SpinForever(p); }
  [[noreturn]] void ParkInHaltLoop(Processor& p, uint64_t address) { m_.ParkInHaltLoop(p, address); }
  void ExchangeContexts(Processor& p, volatile uint64_t* publish, volatile uint64_t* take) {
    m_.ExchangeContexts(p, publish, take);
  }

 private:
  Machine& m_;
};

}  // namespace sim
