// What a simulated machine is built from: its processors, family, timing
// costs and run settings. Boards (JSON) are a thin layer over this.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/devices/smi_control.h"

namespace sim {

// Virtual-time costs in picoseconds. Stall(n) always costs exactly n us, a
// TSC read and a firmware-service call cost nothing, a pause a little.
struct Timing {
  uint64_t tscHz = 3'000'000'000;
  uint64_t pausePs = 10'000;
  uint64_t sharedAccessPs = 2'000;
  uint64_t physicalAccessPs = 2'000;
  uint64_t msrAccessPs = 50'000;
  uint64_t portAccessPs = 500'000;
  uint64_t mmioAccessPs = 100'000;
  uint64_t controlRegisterPs = 5'000;
  uint64_t emulatedInstructionPs = 500;
  uint64_t emulationSliceInstructions = 4096;
  // Seeded hold-ups of the deterministic schedule: one shared load or store
  // in holdUpOneIn takes longer than its cost, by a log-uniform length of up
  // to holdUpMaxPs, as a real processor is held up now and then (a cache
  // miss, a bus lock, an SMI), so that another processor makes several
  // accesses meanwhile. Drawn from the machine's seeded generator: one seed
  // is still one schedule, and other seeds open other windows. 0 (the
  // default: every access costs exactly its price, and only exact clock ties
  // vary with the seed) turns them off; seed searches and stress runs turn
  // them on (ExploringTiming below, the board's timing.hold_up_one_in, the
  // tool's --hold-ups).
  uint64_t holdUpOneIn = 0;
  uint64_t holdUpMaxPs = 0;
  uint64_t timeLimitPs = 600'000'000'000'000ULL;  // 600 s of virtual time
};

// The hold-ups that searches over seeds run with: one shared access in 64,
// for up to 128 us (an SMI's length), long enough to span the engine's poll
// intervals and a restart.
inline constexpr uint64_t kExploringHoldUpOneIn = 64;
inline constexpr uint64_t kExploringHoldUpMaxPs = 128'000'000;
inline Timing ExploringTiming(Timing t = {}) {
  t.holdUpOneIn = kExploringHoldUpOneIn;
  t.holdUpMaxPs = kExploringHoldUpMaxPs;
  return t;
}

struct ProcessorConfig {
  uint8_t apicId = 0;
  bool bsp = false;
  bool answers = true;       // false: ignores INIT and start-up IPIs
  uint64_t sipiDelayPs = 0;  // answers late: starts this long after the IPI
};

// What a board says about its devices before they are built.
struct DeviceConfig {
  std::map<uint8_t, uint8_t> cmos;
  devices::SmiControl::Board smi;
};

// A range [start, end) of low memory (the first megabyte).
struct LowMemoryRange {
  uint64_t start;
  uint64_t end;
  bool operator==(const LowMemoryRange&) const = default;
};

// The ranges a board preloads with LowMemoryPatternByte by default: the
// real-mode vectors and data the start-up mailbox overlays, and the page the
// start-up trampoline is copied to, as far as the driver uses them. What
// earlier boot stages leave there is not zeros, so code that must restore
// them shows whether it did.
inline constexpr LowMemoryRange kMailboxPreload{0x0000, 0x0070};
inline constexpr LowMemoryRange kTrampolinePreload{0x1000, 0x1066};

struct MachineConfig {
  uint8_t family = 0x17;
  DeviceConfig devices;
  std::vector<ProcessorConfig> processors{{0, true, true, 0}};
  Timing timing;
  // Low memory before the driver runs: these ranges hold the fixed pattern
  // (sim/machine/low_memory_preload.h), the rest zeros. Empty: all zeros.
  std::vector<LowMemoryRange> lowMemoryPreload{kMailboxPreload, kTrampolinePreload};
  uint64_t seed = 1;
  bool trace = false;     // record every seam access
  bool threaded = false;  // real parallelism (stress runs under ThreadSanitizer)
  // A processor that re-reads unchanged shared locations this many times in
  // a row, doing nothing else, is blocked until one of them changes.
  uint32_t spinBlockThreshold = 64;
  // A fatal stop on a processor that answers "physical" displays forever: the
  // fatal-stop watch (sim/scenario/fatal_stop_watch.h) ends the run after
  // this many display cycles.
  uint32_t fatalStopDisplayCycles = 2;
};

}  // namespace sim
