// The seam's shared-memory loads and stores as the machine performs them:
// each is a scheduling point with the board's shared-access cost, then the
// access itself (acquire loads, release stores; in the threaded mode a store
// never lands inside an emulated run), its trace line, and for loads the
// spin watch's note of what was read.
#include "sim/exec/emulation_exclusion.h"
#include "sim/machine/machine.h"

namespace sim {

namespace {

constexpr unsigned kBitsPerByte = 8;

uint64_t LoadAcquire(const volatile void* location, unsigned width) {
  switch (width) {
    case sizeof(uint8_t):
      return __atomic_load_n(static_cast<const volatile uint8_t*>(location), __ATOMIC_ACQUIRE);
    case sizeof(uint16_t):
      return __atomic_load_n(static_cast<const volatile uint16_t*>(location), __ATOMIC_ACQUIRE);
    case sizeof(uint32_t):
      return __atomic_load_n(static_cast<const volatile uint32_t*>(location), __ATOMIC_ACQUIRE);
    default:
      return __atomic_load_n(static_cast<const volatile uint64_t*>(location), __ATOMIC_ACQUIRE);
  }
}

void StoreRelease(volatile void* location, unsigned width, uint64_t value) {
  switch (width) {
    case sizeof(uint8_t):
      __atomic_store_n(static_cast<volatile uint8_t*>(location), static_cast<uint8_t>(value),
                       __ATOMIC_RELEASE);
      return;
    case sizeof(uint16_t):
      __atomic_store_n(static_cast<volatile uint16_t*>(location), static_cast<uint16_t>(value),
                       __ATOMIC_RELEASE);
      return;
    case sizeof(uint32_t):
      __atomic_store_n(static_cast<volatile uint32_t*>(location), static_cast<uint32_t>(value),
                       __ATOMIC_RELEASE);
      return;
    default:
      __atomic_store_n(static_cast<volatile uint64_t*>(location), value, __ATOMIC_RELEASE);
      return;
  }
}

unsigned long long U(uint64_t v) {
  return static_cast<unsigned long long>(v);
}

}  // namespace

uint64_t Machine::LoadShared(const volatile void* location, unsigned width) {
  Processor& p = CurrentProcessor();
  SeamEnter(p, config_.timing.sharedAccessPs, SeamOp::kLoad);
  const uint64_t address = reinterpret_cast<uint64_t>(location);
  const uint64_t value = LoadAcquire(location, width);
  Trace("load%u [0x%llx] -> 0x%llx", width * kBitsPerByte, U(address), U(value));
  NoteLoad(p, address, width, value);
  return value;
}

void Machine::StoreShared(volatile void* location, unsigned width, uint64_t value) {
  Processor& p = CurrentProcessor();
  SeamEnter(p, config_.timing.sharedAccessPs, SeamOp::kStore);
  {
    // Never between the load and the store of an emulated locked instruction.
    NativeWriteScope exclusive(config_.threaded);
    StoreRelease(location, width, value);
  }
  Trace("store%u [0x%llx] <- 0x%llx", width * kBitsPerByte, U(reinterpret_cast<uint64_t>(location)),
        U(value));
}

void Machine::PauseHint() {
  SeamEnter(CurrentProcessor(), config_.timing.pausePs, SeamOp::kPause);
}

}  // namespace sim
