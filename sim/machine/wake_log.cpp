// The wake log: the INIT and start-up IPIs of each wake and the low-memory
// look that goes with it.
#include "sim/machine/wake_log.h"

#include "sim/machine/low_memory_preload.h"

namespace sim {

bool WakeLog::Covers(uint64_t address, uint64_t size) const {
  for (const LowMemoryRange& r : preload_) {
    if (address < r.end && r.start < address + size) return true;
  }
  return false;
}

void WakeLog::Look(const LowMemory& memory) {
  if (preload_.empty()) return;
  Seen seen{0, ChangedFromPreload(memory, preload_)};
  for (const LowMemoryRange& r : seen.changed) seen.changedBytes += r.end - r.start;
  // Ties go to the later look: the closer to the wake.
  if (!fewest_ || seen.changedBytes <= fewest_->changedBytes) fewest_ = std::move(seen);
}

void WakeLog::NoteInit(const LowMemory& memory, int sender, std::optional<uint8_t> targetApicId,
                       uint64_t timePs) {
  Look(memory);
  WakeRecord r;
  r.timePs = timePs;
  r.sender = sender;
  r.targetApicId = targetApicId;
  if (fewest_ && fewest_->changedBytes != 0) {
    r.lowMemoryIntact = false;
    r.changed = fewest_->changed;
  }
  init_ = std::move(r);
  afterStartup_ = false;
}

void WakeLog::NoteStartup(int sender) {
  if (init_ && init_->sender == sender) {
    records_.push_back(std::move(*init_));
    init_.reset();
    afterStartup_ = true;
  }
  if (!afterStartup_ || records_.empty() || records_.back().sender != sender) return;
  ++records_.back().startups;
  fewest_.reset();  // what follows is this wake's, up to its restore
}

}  // namespace sim
