// The simulation's one lock over its own bookkeeping. Inside it, the lock's
// synchronisation and the bookkeeping accesses are hidden from
// ThreadSanitizer, so that nothing the simulation does orders or excuses
// the driver's own accesses.
#pragma once

#include <condition_variable>
#include <mutex>

#include "sim/exec/sanitizer.h"

namespace sim {

class SimLock {
 public:
  explicit SimLock(std::mutex& mutex) : lock_(mutex, std::defer_lock) {
    san::IgnoreSyncBegin();
    san::IgnoreAccessesBegin();
    lock_.lock();
  }
  ~SimLock() {
    lock_.unlock();
    san::IgnoreAccessesEnd();
    san::IgnoreSyncEnd();
  }
  SimLock(const SimLock&) = delete;
  SimLock& operator=(const SimLock&) = delete;

  void Wait(std::condition_variable& cv) { cv.wait(lock_); }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace sim
