// What one processor did with its memory-typing registers, for the report
// and the tests: WBINVD and TLB-flush counts, every MTRR write with the
// state it met, the writes that broke the update discipline (caches on,
// MTRRs on, routing bits changed while hidden, reserved bits), and the
// caches-off windows in which MTRRs were written (the commits).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace sim {
class Processor;
}

namespace sim::mtrr {

enum class FaultKind {
  kCachesEnabled,      // an MTRR written while CR0.CD is clear
  kMtrrsEnabled,       // a range register written while the default-type register has E set
  kRoutingBitsHidden,  // a fixed-range write with SYSCFG bit 19 clear whose bits 3-4 differ (dropped)
  kReservedBits,       // a value with reserved bits or a reserved type (the hardware raises #GP)
};
const char* FaultKindName(FaultKind kind);

struct DisciplineFault {
  FaultKind kind;
  uint32_t msr;
  uint64_t value;  // as written
  uint64_t timePs;
};

// An MTRR write or a change of the cache-disable bit, in the processor's order.
struct MtrrEvent {
  enum class Kind { kWrite, kCachesOff, kCachesOn } kind;
  uint64_t timePs;
  uint32_t msr = 0;
  uint64_t value = 0;  // the register's value after the write
};

// A window in which the processor wrote MTRRs: from the CR0 write that
// disabled caches (or the first MTRR write when caches were on) to the one
// that enabled them again; `closed` false when the run ended inside it.
struct CommitSpan {
  uint64_t startPs = 0;
  uint64_t endPs = 0;
  uint32_t writes = 0;
  bool cachesOff = true;  // caches were off for the whole window
  bool closed = false;
};

struct MtrrActivity {
  uint64_t wbinvds = 0;
  uint64_t tlbFlushes = 0;
  uint64_t mtrrWrites = 0;
  std::vector<DisciplineFault> faults;
  std::vector<MtrrEvent> events;
  std::vector<CommitSpan> commits;  // closed and, last, the open one
  // The MTRRs before the processor's first MTRR write (empty until then).
  std::map<uint32_t, uint64_t> initialMtrrs;

  // --- bookkeeping of the open window ---
  std::optional<uint64_t> cachesOffSincePs;
  bool spanOpen = false;
};

// Hooks of the simulated processor, each on its own processor's context.
// After a successful write of `msr` (`before` the value it held).
void NoteMsrWrite(Processor& p, uint32_t msr, uint64_t written, uint64_t before);
void NoteCr0Write(Processor& p, uint64_t before, uint64_t after);
void NoteWbinvd(Processor& p);
// Before INIT resets the processor at `atPs`: caches go off with CR0, and a
// commit window the processor was in ends unclosed.
void NoteInit(Processor& p, uint64_t atPs);
void NoteTlbFlush(Processor& p);

}  // namespace sim::mtrr
