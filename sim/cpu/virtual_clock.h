// A simulated processor's virtual clock, in picoseconds. Only the context
// running on the processor advances it; other threads only raise it (waking
// a sleeper at the time of the write it waited for, starting a processor
// that has no context) and read it (scheduler, hang report, end of run).
// Relaxed atomics: the clock is never a data race, and it orders nothing the
// driver does, so ThreadSanitizer still sees the driver's own races.
#pragma once

#include <atomic>
#include <cstdint>

namespace sim {

class VirtualClock {
 public:
  VirtualClock() = default;
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  uint64_t ps() const { return ps_.load(std::memory_order_relaxed); }
  operator uint64_t() const { return ps(); }

  // The owner's own steps.
  VirtualClock& operator+=(uint64_t ps) {
    ps_.fetch_add(ps, std::memory_order_relaxed);
    return *this;
  }
  VirtualClock& operator=(uint64_t ps) {
    ps_.store(ps, std::memory_order_relaxed);
    return *this;
  }
  // Moves the clock forward to `ps` if it is behind; safe from any thread.
  void RaiseTo(uint64_t ps) {
    uint64_t now = ps_.load(std::memory_order_relaxed);
    while (now < ps && !ps_.compare_exchange_weak(now, ps, std::memory_order_relaxed)) {
    }
  }

 private:
  std::atomic<uint64_t> ps_{0};
};

}  // namespace sim
