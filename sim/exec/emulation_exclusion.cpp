// The threaded mode's atomicity domain between emulated runs and native
// writes to shared memory (see emulation_exclusion.h).
#include "sim/exec/emulation_exclusion.h"

#include "sim/exec/sanitizer.h"

namespace sim {

std::mutex& EmulationMutex() {
  static std::mutex mutex;
  return mutex;
}

EmulatedRunScope::EmulatedRunScope() {
  san::IgnoreSyncBegin();
  san::IgnoreAccessesBegin();
  EmulationMutex().lock();
}

EmulatedRunScope::~EmulatedRunScope() {
  EmulationMutex().unlock();
  san::IgnoreAccessesEnd();
  san::IgnoreSyncEnd();
}

NativeWriteScope::NativeWriteScope(bool active) : active_(active) {
  if (!active_) return;
  san::IgnoreSyncBegin();
  EmulationMutex().lock();
  san::IgnoreSyncEnd();
}

NativeWriteScope::~NativeWriteScope() {
  if (!active_) return;
  san::IgnoreSyncBegin();
  EmulationMutex().unlock();
  san::IgnoreSyncEnd();
}

}  // namespace sim
