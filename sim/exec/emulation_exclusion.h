// The threaded mode's one atomicity domain for memory that emulated and
// native code share. The emulator runs a locked instruction as a load and a
// store, atomic only against other code of the same engine; so every
// emulated run holds one process-wide mutex, and so does every native write
// the seam makes to shared or physical memory (store, exchange, locked
// increment and decrement, physical write and copy). An emulated run is then
// one indivisible step against native writers, and a native read-modify-
// write can never land between the halves of an emulated one. Taking and
// dropping the mutex is hidden from ThreadSanitizer: it orders nothing the
// driver does (the emulated accesses carry their own annotations,
// sim/exec/sanitizer.h).
#pragma once

#include <mutex>

namespace sim {

// The mutex itself (process-wide: engines are pooled across machines).
std::mutex& EmulationMutex();

// Held by an emulated run (with the simulation's bookkeeping in it hidden
// from ThreadSanitizer, as under SimLock): see EmulatedRunScope.
class EmulatedRunScope {
 public:
  EmulatedRunScope();
  ~EmulatedRunScope();
  EmulatedRunScope(const EmulatedRunScope&) = delete;
  EmulatedRunScope& operator=(const EmulatedRunScope&) = delete;
};

// Held by a native write to shared memory in the threaded mode (`active`
// false: the deterministic mode, nothing to exclude). Only the mutex is
// hidden from ThreadSanitizer: the write inside stays the driver's own,
// seen with its atomic ordering.
class NativeWriteScope {
 public:
  explicit NativeWriteScope(bool active);
  ~NativeWriteScope();
  NativeWriteScope(const NativeWriteScope&) = delete;
  NativeWriteScope& operator=(const NativeWriteScope&) = delete;

 private:
  bool active_;
};

}  // namespace sim
