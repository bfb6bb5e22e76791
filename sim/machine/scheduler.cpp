// The deterministic scheduler and the scheduling point of every seam access.
//
// One host thread runs every context. The processor with the lowest virtual
// clock runs next, ties broken by the seeded generator, so a scenario and a
// seed always give the same interleaving and other seeds explore others.
// Virtual time: delays charge exactly their length, the TSC is time times
// the board's frequency.
#include <algorithm>
#include <thread>

#include "sim/exec/sim_lock.h"
#include "sim/machine/machine.h"

namespace sim {

namespace {
constexpr uint64_t kPsPerUs = 1'000'000;
constexpr uint64_t kPsPerSecond = 1'000'000'000'000ULL;
}  // namespace

bool Machine::IsRunnable(const Processor& p) const {
  const Sched& s = *sched_[p.index()];
  return p.context != nullptr && !p.context->finished() && !s.blocked && !s.halted;
}

bool Machine::ForegroundLeft() const {
  return std::any_of(foreground_.begin(), foreground_.end(), [](Context* c) { return c != nullptr; });
}

// --- deterministic mode ---

RunResult Machine::RunDeterministic() {
  pendingStart_.clear();
  while (!stopRequested_) {
    if (!ForegroundLeft()) {
      result_.end = RunEnd::kCompleted;
      break;
    }
    RecheckBlocked(lastRunClock_);
    Context* next = PickNext();
    if (next == nullptr) {
      Stop(RunEnd::kHang, FaultKind::kHang, -1, 0, -1, "no processor can make progress");
      break;
    }
    Processor* p = next->processor();
    if (p->clock > config_.timing.timeLimitPs) {
      Stop(RunEnd::kTimeLimit, FaultKind::kTimeLimit, p->index(), 0, -1, "virtual-time limit passed");
      break;
    }
    const uint64_t before = p->clock;
    next->Resume();
    lastRunClock_ = std::max(before, p->clock.ps());
    if (next->finished()) DiscardContext(next);
  }
  uint64_t end = 0;
  for (auto& proc : processors_) end = std::max(end, proc->clock.ps());
  result_.endTimePs = end;
  return result_;
}

Context* Machine::PickNext() {
  uint64_t best = UINT64_MAX;
  std::vector<Processor*> ties;
  for (auto& p : processors_) {
    if (!IsRunnable(*p)) continue;
    if (p->clock < best) {
      best = p->clock;
      ties.clear();
    }
    if (p->clock == best) ties.push_back(p.get());
  }
  if (ties.empty()) return nullptr;
  if (ties.size() == 1) return ties[0]->context;
  return ties[rng_() % ties.size()]->context;
}

// --- the scheduling point ---

void Machine::SeamEnter(Processor& p, uint64_t costPs, SeamOp op) {
  Sched& s = *sched_[p.index()];
  // Readers blocked on a word this processor stored wake at the store's
  // time, before this access (a delay, say) is charged.
  if (!config_.threaded && s.lastWasStore && AnyBlocked()) RecheckBlocked(p.clock);
  p.clock += costPs;
  s.seamEntries.fetch_add(1, std::memory_order_relaxed);
  // An exchange is judged after it ran (NoteLoad or NoteProgress).
  if (op != SeamOp::kLoad && op != SeamOp::kPause && op != SeamOp::kTsc && op != SeamOp::kExchange) {
    s.spin.values.clear();
    s.spin.unchanged = 0;
  }
  if (op != SeamOp::kTsc && op != SeamOp::kPause) s.tscStreakStart = 0;
  if (p.initPending) LeaveContext();
  if (stopRequested_) AbandonCurrent(p);
  if (p.clock > config_.timing.timeLimitPs) {
    {
      SimLock lock(lock_);
      Stop(RunEnd::kTimeLimit, FaultKind::kTimeLimit, p.index(), 0, -1, "virtual-time limit passed");
    }
    AbandonCurrent(p);
  }
  if (seamHook_ && p.index() == bsp_index() && !inSeamHook_) {
    inSeamHook_ = true;
    seamHook_(p);
    inSeamHook_ = false;
  }
  const bool storedBefore = s.lastWasStore;
  s.lastWasStore = op == SeamOp::kStore || op == SeamOp::kExchange;
  if (config_.threaded) {
    if (storedBefore && AnyBlocked()) {
      SimLock lock(lock_);
      RecheckBlocked(p.clock);
      changed_.notify_all();
    }
    return;
  }
  // Someone else runs first if their clock is lower, or equal and the
  // generator says so; after a store, blocked readers look again.
  bool yield = storedBefore && AnyBlocked();
  if (!yield) {
    for (auto& other : processors_) {
      if (other.get() == &p || !IsRunnable(*other)) continue;
      if (other->clock < p.clock || (other->clock == p.clock && (rng_() & 1) != 0)) {
        yield = true;
        break;
      }
    }
  }
  if (yield) YieldToOthers(p);
}

void Machine::Sleep(Processor& p) {
  if (config_.threaded) {
    WaitWhileParked(p);
    return;
  }
  YieldToOthers(p);
}

void Machine::YieldToOthers(Processor& p) {
  p.context->Suspend();
  // Resumed: INIT or the end of the run may have come meanwhile.
  if (p.initPending) LeaveContext();
  if (stopRequested_) AbandonCurrent(p);
}

void Machine::Delay(uint64_t microseconds) {
  Processor& p = CurrentProcessor();
  SeamEnter(p, microseconds * kPsPerUs, SeamOp::kOther);
  if (!config_.threaded) return;
  // Threaded mode: a delay returns only after every other processor that
  // runs has reached a wait point (a seam entry) since the delay began.
  std::vector<uint64_t> seen(processors_.size());
  for (size_t i = 0; i < processors_.size(); ++i)
    seen[i] = sched_[i]->seamEntries.load(std::memory_order_relaxed);
  for (;;) {
    bool all = true;
    {
      SimLock lock(lock_);
      for (size_t i = 0; i < processors_.size() && all; ++i) {
        Processor& other = *processors_[i];
        if (&other == &p || !IsRunnable(other)) continue;
        if (sched_[i]->seamEntries.load(std::memory_order_relaxed) == seen[i]) all = false;
      }
    }
    if (all || stopRequested_ || p.initPending) break;
    std::this_thread::yield();
  }
  if (p.initPending) LeaveContext();
}

uint64_t Machine::TscAt(uint64_t ps) const {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(ps) * config_.timing.tscHz / kPsPerSecond);
}

void Machine::HaltForever(Processor& p) {
  {
    SimLock lock(lock_);
    sched_[p.index()]->halted = true;
    p.state = RunState::kHalted;
  }
  for (;;) Sleep(p);
}

}  // namespace sim
