// The windows in which processors with caches enabled held different
// memory typing (MTRR types, pairs or default type; routing bits are each
// processor's own), replayed from every processor's MTRR events in virtual
// time. An update in lockstep (every processor's caches off before the first
// write anywhere, on again only after the last) leaves none.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {
class Processor;
}

namespace sim::mtrr {

struct MixedWindow {
  uint64_t startPs = 0;
  uint64_t endPs = 0;           // the last event's time while the window is open
  std::vector<int> processors;  // every processor with caches on during the window
  bool closed = false;
};

// Which processors a window compares. kCachedOnly (the report's): two
// processors with caches on. kCachedAgainstAll: a processor with caches on
// and any other, whatever its cache state, so that one still writing its
// MTRRs (or not yet started on them) counts too; an update that lets a
// processor turn its caches back on before every other has finished writing
// leaves a window under this rule alone.
enum class MixingRule { kCachedOnly, kCachedAgainstAll };

std::vector<MixedWindow> MixedWindows(const std::vector<const Processor*>& processors,
                                      MixingRule rule = MixingRule::kCachedOnly);

}  // namespace sim::mtrr
