// The wakes the processor holding the BSP role sent, as the machine saw
// them (an INIT that start-up IPIs follow, to every other processor or to
// one), each with whether the board's preloaded low memory read as
// preloaded before the wake's own preparation of it began.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "sim/machine/machine_config.h"
#include "sim/memory/low_memory.h"

namespace sim {

struct WakeRecord {
  uint64_t timePs = 0;                  // the INIT, on the sender's clock
  int sender = -1;                      // machine processor index
  std::optional<uint8_t> targetApicId;  // none: a broadcast
  uint32_t startups = 0;                // start-up IPIs that followed the INIT
  bool lowMemoryIntact = true;          // the preloaded ranges read as preloaded
  std::vector<LowMemoryRange> changed;  // otherwise, the runs that did not
};

// The moments between wakes at which low memory is looked at are the
// machine's writes into the preloaded ranges (looked at just before the
// write) and the INITs. Of those since the last wake's start-up IPIs, the
// one with the fewest changed bytes stands for "before the wake": a driver
// that saves, fills the mailbox and then sends INIT has its fill looked at
// from just before its first write, and the restore of the previous wake
// (after its start-up IPIs, possibly after an INIT that stops the APs) shows
// there. An INIT without start-up IPIs after it (a stop) is no wake.
class WakeLog {
 public:
  explicit WakeLog(std::vector<LowMemoryRange> preload) : preload_(std::move(preload)) {}

  bool Covers(uint64_t address, uint64_t size) const;
  // A moment between wakes: the ranges as `memory` holds them now.
  void Look(const LowMemory& memory);
  void NoteInit(const LowMemory& memory, int sender, std::optional<uint8_t> targetApicId, uint64_t timePs);
  void NoteStartup(int sender);

  const std::vector<WakeRecord>& records() const { return records_; }

 private:
  struct Seen {
    uint64_t changedBytes = 0;
    std::vector<LowMemoryRange> changed;
  };
  std::vector<LowMemoryRange> preload_;
  std::optional<Seen> fewest_;      // since the last wake's start-up IPIs
  std::optional<WakeRecord> init_;  // the latest INIT, until start-up IPIs follow it
  bool afterStartup_ = false;       // the last IPI was a wake's start-up IPI
  std::vector<WakeRecord> records_;
};

}  // namespace sim
