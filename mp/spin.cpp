// The spin and atomic primitives: each wait re-reads with an acquire load,
// so what the processor that wrote the awaited zero stored before it is
// visible once the wait returns.
#include "mp/spin.h"

#include "platform/cpu.h"

namespace {
constexpr uint8_t kLockFree = 0;
constexpr uint8_t kLockHeld = 1;
}  // namespace

void AcquireSpinLock(volatile uint8_t* lock) {
  while (cpu::SharedExchange8(lock, kLockHeld) != kLockFree) cpu::Pause();
}

void ReleaseSpinLock(volatile uint8_t* lock) {
  cpu::SharedStore8(lock, kLockFree);
}

void WaitUntilZero8(const volatile uint8_t* location) {
  while (cpu::SharedLoad8(location) != 0) cpu::Pause();
}

void WaitUntilZero32(const volatile uint32_t* location) {
  while (cpu::SharedLoad32(location) != 0) cpu::Pause();
}

void WaitUntilZero64(const volatile uint64_t* location) {
  while (cpu::SharedLoad64(location) != 0) cpu::Pause();
}

void AtomicIncrement8(volatile uint8_t* location) {
  cpu::LockedIncrement8(location);
}
