// Sanitizer hooks the simulation uses (memory poisoning, fiber switches,
// ignored synchronisation), compiled to nothing when the sanitizer is off.
#pragma once

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOOTCPU_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define BOOTCPU_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BOOTCPU_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define BOOTCPU_TSAN 1
#endif

namespace sim::san {

void Poison(const void* address, size_t size);
void Unpoison(const void* address, size_t size);

// Fiber switch annotations: Start before jumping (fakeStack null when the
// current fiber is abandoned for good), Finish right after arriving.
void StartSwitch(void** fakeStack, const void* bottom, size_t size);
// Finish reports the stack bounds of the fiber switched away from.
void FinishSwitch(void* fakeStack, const void** fromBottom = nullptr, size_t* fromSize = nullptr);

void* CreateTsanFiber();
void DestroyTsanFiber(void* fiber);
void* CurrentTsanFiber();
// A switch between a host thread's base and a context. Contexts only ever
// switch to and from their thread's base (never directly to another
// processor's context), and in the threaded mode a context runs from start
// to end on one thread, so these switches order nothing between processors;
// what could (the simulation's own lock) is hidden by the ignore brackets.
void SwitchTsanFiber(void* fiber);

// Brackets the simulation's own locking so that it orders nothing the driver
// does.
void IgnoreSyncBegin();
void IgnoreSyncEnd();

}  // namespace sim::san

namespace sim::san {
// Brackets accesses to the simulation's own bookkeeping, so that neither its
// locking nor its data appears to ThreadSanitizer as the driver's.
void IgnoreAccessesBegin();
void IgnoreAccessesEnd();
}  // namespace sim::san

namespace sim::san {
// A data access emulated code made, at host address `host`, `size` bytes,
// inside an emulated run (sim/exec/emulation_exclusion.h). ThreadSanitizer
// does not see the emulator's own accesses; these show it each one as the
// processor performs it: a load as an atomic load with acquire order, a
// store as an atomic store with release order (the x86 ordering of plain
// moves; a locked instruction is its load and its store, inside one run that
// no native write can enter). So a hand-over through emulated code orders
// what the driver's release and acquire order, and no more. Accesses wider
// than 8 bytes or unaligned ones only acquire or release at their address.
void EmulatedLoad(const void* host, unsigned size);
void EmulatedStore(void* host, unsigned size);
}  // namespace sim::san

namespace sim::san {
// A synchronisation the simulated hardware itself makes between two
// processors (the role exchange, a full barrier on both sides): release the
// caller's past at `address`, acquire what others released there.
void Release(const void* address);
void Acquire(const void* address);
}  // namespace sim::san
