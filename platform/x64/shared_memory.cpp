// Memory shared between processors, over the compiler's atomics. On x86-64
// an acquire load and a release store are plain moves (the processor keeps
// loads and stores in order); exchanges are XCHG and the increments and
// decrements LOCK-prefixed, both full barriers.
#include "platform/base/atomic.h"
#include "platform/cpu.h"

namespace cpu {

namespace {

// Loads are given a const location; the atomic reference holds a mutable
// one, which a load never writes through.
template <typename T>
base::AtomicRef<T> Shared(const volatile T* location) {
  return base::AtomicRef<T>(const_cast<volatile T*>(location));
}

}  // namespace

uint8_t SharedLoad8(const volatile uint8_t* location) {
  return Shared(location).LoadAcquire();
}
uint32_t SharedLoad32(const volatile uint32_t* location) {
  return Shared(location).LoadAcquire();
}
uint64_t SharedLoad64(const volatile uint64_t* location) {
  return Shared(location).LoadAcquire();
}

void SharedStore8(volatile uint8_t* location, uint8_t value) {
  Shared(location).StoreRelease(value);
}
void SharedStore32(volatile uint32_t* location, uint32_t value) {
  Shared(location).StoreRelease(value);
}
void SharedStore64(volatile uint64_t* location, uint64_t value) {
  Shared(location).StoreRelease(value);
}

uint8_t SharedExchange8(volatile uint8_t* location, uint8_t value) {
  return Shared(location).Exchange(value);
}
uint64_t SharedExchange64(volatile uint64_t* location, uint64_t value) {
  return Shared(location).Exchange(value);
}

void LockedIncrement8(volatile uint8_t* location) {
  Shared(location).FetchAdd(1);
}
void LockedIncrement32(volatile uint32_t* location) {
  Shared(location).FetchAdd(1);
}
void LockedDecrement8(volatile uint8_t* location) {
  Shared(location).FetchSub(1);
}

}  // namespace cpu
