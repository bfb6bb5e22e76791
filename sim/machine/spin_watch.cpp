// The spin watch and the hang report: a processor that only re-reads
// unchanged words sleeps until one of them changes, and a run that cannot go
// on reports who waits on what.
#include <cstdio>
#include <cstring>
#include <sstream>

#include "sim/exec/sim_lock.h"
#include "sim/machine/machine.h"

namespace sim {

bool Machine::AnyBlocked() const {
  return blockedCount_.load(std::memory_order_relaxed) > 0;
}

void Machine::NoteLoad(Processor& p, uint64_t address, unsigned width, uint64_t value) {
  Sched& s = *sched_[p.index()];
  auto it = s.spin.values.find(address);
  if (it != s.spin.values.end() && it->second.second == value) {
    ++s.spin.unchanged;
  } else {
    s.spin.values[address] = {width, value};
    s.spin.unchanged = 0;
  }
  if (s.spin.unchanged < config_.spinBlockThreshold) return;
  // Only re-reads of unchanged words since the last real progress: sleep
  // until one of them changes or an IPI arrives.
  SleepUntilWatchedChange(p);
}

void Machine::NoteProgress(Processor& p) {
  Sched& s = *sched_[p.index()];
  s.spin.values.clear();
  s.spin.unchanged = 0;
}

void Machine::SleepUntilWatchedChange(Processor& p) {
  Sched& s = *sched_[p.index()];
  bool stillBlocked = false;
  {
    SimLock lock(lock_);
    s.blocked = true;
    blockedCount_.fetch_add(1, std::memory_order_relaxed);
    // A write may have landed since the last read: look once more under the
    // lock, so that no wake-up is lost.
    RecheckBlocked(p.clock);
    // Read under the lock: in the threaded mode a writer's recheck clears
    // this processor's watch after it lowers the flag, and a processor that
    // saw the flag low without the lock would go on to reset its watch
    // while the writer still clears it.
    stillBlocked = s.blocked;
  }
  if (!stillBlocked) return;
  Sleep(p);
}

void Machine::RecheckBlocked(uint64_t wakeClock) {
  if (!AnyBlocked()) return;
  for (auto& p : processors_) {
    Sched& s = *sched_[p->index()];
    if (!s.blocked) continue;
    bool changed = false;
    for (const auto& [address, entry] : s.spin.values) {
      if (ReadWatched(address, entry.first) != entry.second) {
        changed = true;
        break;
      }
    }
    if (!changed) continue;
    // It spun until the write it was waiting for. The watch is reset
    // before the flag is lowered: the processor owns its watch again from
    // the moment it sees the flag low.
    s.spin.values.clear();
    s.spin.unchanged = 0;
    p->clock.RaiseTo(wakeClock);
    s.blocked = false;
    blockedCount_.fetch_sub(1, std::memory_order_relaxed);
    changed_.notify_all();
  }
}

uint64_t Machine::ReadWatched(uint64_t address, unsigned width) {
  uint64_t value = 0;
  if (LowMemory::Contains(address, width)) {
    std::memcpy(&value, lowMemory_.data() + address, width);
  } else {
    std::memcpy(&value, reinterpret_cast<const void*>(address), width);
  }
  return value;
}

std::string Machine::DescribeWaits() {
  std::ostringstream out;
  for (auto& p : processors_) {
    const int i = p->index();
    const Sched& s = *sched_[i];
    out << "cpu" << i << " (APIC " << static_cast<int>(p->apic_id()) << (i == bsp_index() ? ", BSP" : "")
        << "): ";
    if (s.blocked) {
      if (s.emulatedSpin) {
        char text[96];
        std::snprintf(text, sizeof text, "spinning in emulated code, loop at rip 0x%llx-0x%llx",
                      static_cast<unsigned long long>(s.spinLowest),
                      static_cast<unsigned long long>(s.spinHighest));
        out << text << (s.spin.values.empty() ? ", reading no memory (only INIT ends it)" : " on");
      } else {
        out << "spinning on";
      }
      for (const auto& [address, entry] : s.spin.values) {
        char text[96];
        std::snprintf(text, sizeof text, " 0x%08llx (%u-byte, value 0x%llx)",
                      static_cast<unsigned long long>(address), entry.first,
                      static_cast<unsigned long long>(entry.second));
        out << text;
      }
    } else if (s.halted) {
      out << (s.spinningForever ? "spinning forever with the pause hint" : "halted");
    } else if (p->context != nullptr && !p->context->finished()) {
      out << "runnable";
    } else if (p->state == RunState::kRunning) {
      out << "idle (its procedure returned)";
    } else {
      out << RunStateName(p->state);
    }
    out << " at " << p->clock << " ps\n";
  }
  return out.str();
}

}  // namespace sim
