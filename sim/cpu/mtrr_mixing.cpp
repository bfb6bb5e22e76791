// Replaying the processors' MTRR events in time order: each processor starts
// with the MTRRs it held before its first write and with the cache state its
// first cache event implies (a first "caches off" means they were on).
#include "sim/cpu/mtrr_mixing.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "platform/control_registers.h"
#include "sim/cpu/mtrr_decode.h"
#include "sim/cpu/processor.h"

namespace sim::mtrr {

namespace {

// Builds one starting snapshot per processor, merges all their events into a single time-sorted
// list and applies them one at a time. After each event the snapshots are compared under the
// chosen rule: the first disagreement opens a window, later events extend it, and the event that
// ends the disagreement closes it. The snapshots are the only replay state, so events must be
// applied in sorted order.
constexpr uint64_t kFixedTypeBitsAll = 0x0707070707070707ULL;

// Drops the routing bits of fixed-range registers so that they cannot cause a mismatch: a byte of
// 0x1E becomes 0x06 and equals a plain 0x06.
uint64_t Typing(uint32_t msr, uint64_t value) {
  return IsFixedMsr(msr) ? value & kFixedTypeBitsAll : value;
}

struct Replay {
  std::map<uint32_t, uint64_t> typing;
  bool cachesOn = false;
};

Replay StartOf(const Processor& p) {
  Replay r;
  const std::map<uint32_t, uint64_t>& start = p.mtrr.initialMtrrs;
  if (!start.empty()) {
    for (const auto& [msr, value] : start) r.typing[msr] = Typing(msr, value);
  } else {
    for (const auto& [msr, value] : p.msrs.values()) {
      if (IsMtrrMsr(msr)) r.typing[msr] = Typing(msr, value);
    }
  }
  // CR0 holds the state at the time of this call, not at the start of the replay, so it decides
  // only when no cache event was recorded.
  r.cachesOn = !cr::Cr0(p.system.cr0).cd();
  for (const MtrrEvent& e : p.mtrr.events) {
    if (e.kind == MtrrEvent::Kind::kWrite) continue;
    r.cachesOn = e.kind == MtrrEvent::Kind::kCachesOff;
    break;
  }
  return r;
}

bool Mixed(const std::vector<Replay>& replay, MixingRule rule) {
  if (rule == MixingRule::kCachedAgainstAll) {
    const bool anyCached =
        std::any_of(replay.begin(), replay.end(), [](const Replay& r) { return r.cachesOn; });
    // Comparing with the front element is enough: if none differs from it, all are equal. Map
    // comparison includes the keys, so a register present for only one processor also counts as a
    // difference.
    return anyCached && std::any_of(replay.begin(), replay.end(),
                                    [&](const Replay& r) { return r.typing != replay.front().typing; });
  }
  // With fewer than two cached processors there is nothing to compare, and the result is false.
  const std::map<uint32_t, uint64_t>* first = nullptr;
  for (const Replay& r : replay) {
    if (!r.cachesOn) continue;
    if (first == nullptr) {
      first = &r.typing;
    } else if (r.typing != *first) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<MixedWindow> MixedWindows(const std::vector<const Processor*>& processors, MixingRule rule) {
  std::vector<Replay> replay;
  std::vector<std::tuple<uint64_t, size_t, size_t>> order;  // time, processor, event
  for (size_t i = 0; i < processors.size(); ++i) {
    replay.push_back(StartOf(*processors[i]));
    for (size_t k = 0; k < processors[i]->mtrr.events.size(); ++k)
      order.emplace_back(processors[i]->mtrr.events[k].timePs, i, k);
  }
  // Ties in time fall back to processor and then event index, so one processor's simultaneous
  // events keep their recorded order.
  std::sort(order.begin(), order.end());
  std::vector<MixedWindow> windows;
  bool open = false;
  auto cachesOnNow = [&](std::set<int>* into) {
    for (size_t i = 0; i < replay.size(); ++i) {
      if (replay[i].cachesOn) into->insert(static_cast<int>(i));
    }
  };
  std::set<int> involved;
  auto step = [&](uint64_t time) {
    const bool mixed = Mixed(replay, rule);
    if (mixed && !open) {
      windows.push_back({time, time, {}, false});
      involved.clear();
      open = true;
    }
    // Runs for the closing event too, so mixing seen at 100 and 150 and gone at 200 gives a window
    // from 100 to 200. The set gathers positions in the input vector, without duplicates, over the
    // whole window.
    if (open) {
      cachesOnNow(&involved);
      windows.back().endPs = time;
      windows.back().processors.assign(involved.begin(), involved.end());
    }
    if (!mixed && open) {
      windows.back().closed = true;
      open = false;
    }
  };
  // Catches a disagreement that exists before any event; such a window starts at 0.
  step(0);
  for (const auto& [time, i, k] : order) {
    const MtrrEvent& e = processors[i]->mtrr.events[k];
    switch (e.kind) {
      case MtrrEvent::Kind::kWrite:
        replay[i].typing[e.msr] = Typing(e.msr, e.value);
        break;
      case MtrrEvent::Kind::kCachesOff:
        replay[i].cachesOn = false;
        break;
      case MtrrEvent::Kind::kCachesOn:
        replay[i].cachesOn = true;
        break;
    }
    step(time);
  }
  return windows;
}

}  // namespace sim::mtrr
