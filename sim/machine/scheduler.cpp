// The deterministic scheduler and the scheduling point of every seam access.
//
// One host thread runs every context. The processor with the lowest virtual
// clock runs next, ties broken by the seeded generator, and the same
// generator now and then holds a shared access up (Timing::holdUpOneIn), so
// that the orderings where one processor makes two accesses while another
// makes one come up too. A scenario and a seed always give the same
// interleaving; other seeds explore others.
// Virtual time: delays charge exactly their length, the TSC is time times
// the board's frequency.
#include <algorithm>
#include <bit>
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
  return p.context != nullptr && !p.context->finished() && !s.blocked && !s.halted && !s.awaitingStart;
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
  p.clock += costPs + HoldUpPs(op);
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

uint64_t Machine::HoldUpPs(SeamOp op) {
  // Threaded runs take their variation from the host; the generator is the
  // deterministic mode's alone.
  const Timing& t = config_.timing;
  if (config_.threaded || t.holdUpOneIn == 0 || t.holdUpMaxPs == 0) return 0;
  if (op != SeamOp::kLoad && op != SeamOp::kStore && op != SeamOp::kExchange) return 0;
  if (rng_() % t.holdUpOneIn != 0) return 0;
  // Log-uniform lengths: as many short hold-ups as long ones in each
  // doubling, from one picosecond up to holdUpMaxPs, so that both a window
  // of a few accesses and one across a poll interval or a restart open.
  const unsigned octaves = static_cast<unsigned>(std::bit_width(t.holdUpMaxPs));
  const uint64_t floor = uint64_t{1} << (rng_() % octaves);
  return std::min(t.holdUpMaxPs, floor + rng_() % floor);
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
  // runs (or is about to: DelayWaitsFor) has reached a wait point (a seam
  // entry) since the delay began, at or past
  // the delay's end in virtual time (or has stopped running: blocked,
  // halted, ended). So what the others do before that time, as the
  // deterministic scheduler would have run it first, is done when the delay
  // returns.
  std::vector<uint64_t> seen(processors_.size());
  for (size_t i = 0; i < processors_.size(); ++i)
    seen[i] = sched_[i]->seamEntries.load(std::memory_order_relaxed);
  std::atomic<bool>& delaying = sched_[p.index()]->delaying;
  delaying.store(true, std::memory_order_relaxed);
  for (;;) {
    bool all = true;
    {
      SimLock lock(lock_);
      for (size_t i = 0; i < processors_.size() && all; ++i) {
        Processor& other = *processors_[i];
        if (&other == &p || !DelayWaitsFor(other, p.clock)) continue;
        // Another delay that ends no earlier is a wait point already: of two
        // delays the earlier one returns first, and the later one then
        // waits for that processor to catch up.
        if (sched_[i]->delaying.load(std::memory_order_relaxed) && other.clock >= p.clock) continue;
        if (sched_[i]->seamEntries.load(std::memory_order_relaxed) == seen[i] || other.clock < p.clock)
          all = false;
      }
    }
    if (all || stopRequested_ || p.initPending) break;
    std::this_thread::yield();
  }
  delaying.store(false, std::memory_order_relaxed);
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
