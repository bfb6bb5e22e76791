// Sanitizer interface calls, present only in the builds that have them.
#include "sim/exec/sanitizer.h"

#include <cstdint>

#ifdef BOOTCPU_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef BOOTCPU_TSAN
#include <sanitizer/tsan_interface.h>
#include <sanitizer/tsan_interface_atomic.h>
// The sanitizer runtime exports these under their plain C names. The linker does not compare
// parameter types, so the declarations must match the runtime's by hand.
extern "C" void AnnotateIgnoreSyncBegin(const char* file, int line);
extern "C" void AnnotateIgnoreSyncEnd(const char* file, int line);
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

namespace sim::san {

void Poison(const void* address, size_t size) {
#ifdef BOOTCPU_ASAN
  // The shadow works in 8-byte granules, so a partly covered end may stay addressable: poisoning
  // bytes 0 to 11 of an aligned block leaves 8 to 11 readable while 12 to 15 are in use.
  ASAN_POISON_MEMORY_REGION(address, size);
#else
  (void)address;
  (void)size;
#endif
}

void Unpoison(const void* address, size_t size) {
#ifdef BOOTCPU_ASAN
  ASAN_UNPOISON_MEMORY_REGION(address, size);
#else
  (void)address;
  (void)size;
#endif
}

void StartSwitch(void** fakeStack, const void* bottom, size_t size) {
#ifdef BOOTCPU_ASAN
  // A non-null `fakeStack` receives the leaving fiber's fake stack. That same value must reach
  // FinishSwitch when control returns to the fiber, as Context does with baseFakeStack_ and
  // fakeStack_.
  __sanitizer_start_switch_fiber(fakeStack, bottom, size);
#else
  (void)fakeStack;
  (void)bottom;
  (void)size;
#endif
}

void FinishSwitch(void* fakeStack, const void** fromBottom, size_t* fromSize) {
#ifdef BOOTCPU_ASAN
  __sanitizer_finish_switch_fiber(fakeStack, fromBottom, fromSize);
#else
  (void)fakeStack;
  // Without AddressSanitizer the bounds are cleared, so a caller that stores them, such as
  // Context, holds null and 0. StartSwitch ignores both in such a build.
  if (fromBottom != nullptr) *fromBottom = nullptr;
  if (fromSize != nullptr) *fromSize = 0;
#endif
}

void* CreateTsanFiber() {
#ifdef BOOTCPU_TSAN
  return __tsan_create_fiber(0);
#else
  // Null stands for "no fiber". Context::Resume then asks again at each switch and gets null
  // again, which the other fiber calls ignore.
  return nullptr;
#endif
}

void DestroyTsanFiber(void* fiber) {
#ifdef BOOTCPU_TSAN
  if (fiber != nullptr) __tsan_destroy_fiber(fiber);
#else
  (void)fiber;
#endif
}

void* CurrentTsanFiber() {
#ifdef BOOTCPU_TSAN
  return __tsan_get_current_fiber();
#else
  return nullptr;
#endif
}

void SwitchTsanFiber(void* fiber) {
#ifdef BOOTCPU_TSAN
  // From here on ThreadSanitizer books events to `fiber`, so the real jump must follow at once.
  // Flag 0 makes the switch itself an ordering edge from the old fiber to the new.
  if (fiber != nullptr) __tsan_switch_to_fiber(fiber, 0);
#else
  (void)fiber;
#endif
}

// Ignores are counted, so brackets nest, and each Begin needs its End on the same thread.
void IgnoreSyncBegin() {
#ifdef BOOTCPU_TSAN
  AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
#endif
}

void IgnoreSyncEnd() {
#ifdef BOOTCPU_TSAN
  AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
#endif
}

void IgnoreAccessesBegin() {
#ifdef BOOTCPU_TSAN
  AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
  AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
#endif
}

void IgnoreAccessesEnd() {
#ifdef BOOTCPU_TSAN
  AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
  AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
}

}  // namespace sim::san

namespace sim::san {

#ifdef BOOTCPU_TSAN
namespace {

// `size` must be a power of two for the mask to work: 0x1006 with size 4 gives 6 & 3 = 2,
// unaligned, and with size 2 gives 0, aligned. For a size such as 10 the answer means nothing, but
// both outcomes end in the same bare acquire or release.
bool Aligned(const void* host, unsigned size) {
  return (reinterpret_cast<uintptr_t>(host) & (size - 1)) == 0;
}

// The emulated run hides the simulation's bookkeeping from ThreadSanitizer;
// the guest's own access is shown with the ignores lifted for its moment.
class Shown {
 public:
  // Lifts one level of each ignore, so the access shows only if the emulated run's own bracket is
  // the sole one open. With a SimLock held inside the run the count drops from 2 to 1 and the
  // access stays hidden.
  Shown() {
    IgnoreAccessesEnd();
    IgnoreSyncEnd();
  }
  // Runs on every return path of the two functions below, so the rest of the run is hidden again.
  ~Shown() {
    IgnoreSyncBegin();
    IgnoreAccessesBegin();
  }
};

}  // namespace
#endif

void EmulatedLoad(const void* host, unsigned size) {
#ifdef BOOTCPU_TSAN
  Shown shown;
  constexpr auto kAcquire = __tsan_memory_order_acquire;
  if (!Aligned(host, size)) {
    // This only takes over the ordering released at the address. The access itself is not
    // recorded, so a race on these bytes is not reported.
    __tsan_acquire(const_cast<void*>(host));
    return;
  }
  switch (size) {
    case sizeof(uint8_t):
      // The loaded value is dropped; the call is made for its record in ThreadSanitizer.
      __tsan_atomic8_load(static_cast<const volatile __tsan_atomic8*>(host), kAcquire);
      return;
    case sizeof(uint16_t):
      __tsan_atomic16_load(static_cast<const volatile __tsan_atomic16*>(host), kAcquire);
      return;
    case sizeof(uint32_t):
      __tsan_atomic32_load(static_cast<const volatile __tsan_atomic32*>(host), kAcquire);
      return;
    case sizeof(uint64_t):
      __tsan_atomic64_load(static_cast<const volatile __tsan_atomic64*>(host), kAcquire);
      return;
    default:
      __tsan_acquire(const_cast<void*>(host));
      return;
  }
#else
  (void)host;
  (void)size;
#endif
}

void EmulatedStore(void* host, unsigned size) {
#ifdef BOOTCPU_TSAN
  Shown shown;
  // An atomic add of 0: recorded as an atomic write with release order, and
  // it leaves memory as it is (the emulator's own store follows).
  constexpr auto kRelease = __tsan_memory_order_release;
  if (!Aligned(host, size)) {
    __tsan_release(host);
    return;
  }
  switch (size) {
    case sizeof(uint8_t):
      // The add really writes to `host`, so the memory must be writable even though its value
      // stays the same.
      __tsan_atomic8_fetch_add(static_cast<volatile __tsan_atomic8*>(host), 0, kRelease);
      return;
    case sizeof(uint16_t):
      __tsan_atomic16_fetch_add(static_cast<volatile __tsan_atomic16*>(host), 0, kRelease);
      return;
    case sizeof(uint32_t):
      __tsan_atomic32_fetch_add(static_cast<volatile __tsan_atomic32*>(host), 0, kRelease);
      return;
    case sizeof(uint64_t):
      __tsan_atomic64_fetch_add(static_cast<volatile __tsan_atomic64*>(host), 0, kRelease);
      return;
    default:
      __tsan_release(host);
      return;
  }
#else
  (void)host;
  (void)size;
#endif
}

}  // namespace sim::san

namespace sim::san {

// The address is only a key that pairs a Release with a later Acquire; the memory there is neither
// read nor written. Inside an IgnoreSync bracket neither call has an effect.
void Release(const void* address) {
#ifdef BOOTCPU_TSAN
  __tsan_release(const_cast<void*>(address));
#else
  (void)address;
#endif
}

void Acquire(const void* address) {
#ifdef BOOTCPU_TSAN
  __tsan_acquire(const_cast<void*>(address));
#else
  (void)address;
#endif
}

}  // namespace sim::san
