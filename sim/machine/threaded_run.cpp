// The threaded mode's run: every context runs on its own pool thread at
// once (stress under ThreadSanitizer). Contexts accepted under the lock are
// handed to threads outside it; a parked processor waits on the machine's
// condition until a change, INIT or the end of the run; a processor that
// answers late waits for the others' virtual time to reach its start.
#include <algorithm>
#include <thread>

#include "sim/exec/sim_lock.h"
#include "sim/exec/thread_pool.h"
#include "sim/machine/machine.h"

namespace sim {

void Machine::LaunchAccepted() {
  if (!config_.threaded) return;
  for (;;) {
    Context* next = nullptr;
    ThreadPool* pool = nullptr;
    {
      SimLock lock(lock_);
      auto ready = std::find_if(accepted_.begin(), accepted_.end(),
                                [this](const auto& entry) { return sched_[entry.second]->liveThreads == 0; });
      if (ready == accepted_.end()) return;
      next = ready->first;
      next->countedFor = ready->second;
      ++sched_[ready->second]->liveThreads;
      accepted_.erase(ready);
      pool = pool_.get();
    }
    pool->Start(next);
  }
}

// --- threaded mode ---

void Machine::RunOnPoolThread(Context* context) {
  BindToThread(this);
  int countedFor = -1;
  {
    SimLock lock(lock_);
    countedFor = context->countedFor;
  }
  { std::lock_guard<std::mutex> acquire(sched_[countedFor]->handoff); }
  context->RunToEnd();
  // A role exchange may have moved the context to another processor: it
  // ends as that processor's, whose next context waits for this thread.
  {
    SimLock lock(lock_);
    countedFor = context->countedFor;
  }
  { std::lock_guard<std::mutex> release(sched_[countedFor]->handoff); }
  { std::lock_guard<std::mutex> release(endOfRun_); }
  {
    SimLock lock(lock_);
    --sched_[countedFor]->liveThreads;
    // INIT that came after the context's last seam entry found it still
    // running: it lands now that the procedure has returned, as on a
    // processor with no context, and a start-up IPI sent meanwhile starts it.
    Processor* ended = context->processor();
    if (ended != nullptr && ended->context == context && ended->initPending) {
      ended->context = nullptr;
      LandPendingInit(*ended);
    }
    // Whatever the context wrote last may be what a sleeping reader waits for.
    RecheckBlocked(processors_[countedFor]->clock);
    DiscardContext(context);
    CheckHangLocked();
    changed_.notify_all();
  }
  // A context of the same processor may have been waiting for this thread.
  LaunchAccepted();
}

RunResult Machine::RunThreaded() {
  // The pool lives as long as the machine: threads of this run may still be
  // on their way back to it when the run ends.
  if (!pool_) pool_ = std::make_unique<ThreadPool>([this](Context* c) { RunOnPoolThread(c); });
  for (Context* c : pendingStart_) {
    {
      SimLock lock(lock_);
      c->countedFor = c->processor()->index();
      ++sched_[c->countedFor]->liveThreads;
    }
    pool_->Start(c);
  }
  pendingStart_.clear();
  {
    SimLock lock(lock_);
    while (ForegroundLeft() && !stopRequested_) lock.Wait(changed_);
    if (!stopRequested_) {
      result_.end = RunEnd::kCompleted;
      stopRequested_ = true;
    }
    // Every other context leaves at its next seam entry or wait.
    changed_.notify_all();
    while (!contexts_.empty()) lock.Wait(changed_);
  }
  { std::lock_guard<std::mutex> acquire(endOfRun_); }
  uint64_t end = 0;
  for (auto& proc : processors_) end = std::max(end, proc->clock.ps());
  result_.endTimePs = end;
  return result_;
}

void Machine::CheckHangLocked() {
  if (!ForegroundLeft()) return;
  // Emulated code writes memory without a seam store: look at what the
  // sleepers wait on before calling it a hang.
  uint64_t latest = 0;
  for (auto& p : processors_) latest = std::max(latest, p->clock.ps());
  RecheckBlocked(latest);
  for (auto& p : processors_) {
    // A context that has just ended still counts (its thread has yet to look
    // for readers its last writes release), and so does one that INIT has
    // reached (it is about to leave and take a queued start-up IPI).
    const Sched& s = *sched_[p->index()];
    if (p->context != nullptr && ((!s.blocked && !s.halted) || p->initPending || s.awaitingStart)) return;
  }
  // A context that INIT has taken off its processor is still on its way off
  // its thread, whose end looks again (by then the context is gone, and a
  // foreground one no longer keeps the run going).
  for (const auto& [id, context] : contexts_) {
    if (context->processor() == nullptr) return;
  }
  Stop(RunEnd::kHang, FaultKind::kHang, -1, 0, -1, "no processor can make progress");
}

// Threaded mode: sleeps while the processor is blocked or halted, until a
// change, INIT or the end of the run.
void Machine::WaitWhileParked(Processor& p) {
  Sched& s = *sched_[p.index()];
  bool stop = false;
  {
    SimLock lock(lock_);
    CheckHangLocked();
    while ((s.blocked || s.halted) && !p.initPending && !stopRequested_) lock.Wait(changed_);
    stop = stopRequested_;
  }
  if (p.initPending) LeaveContext();
  if (stop) AbandonCurrent(p);
}

bool Machine::DelayWaitsFor(const Processor& q, uint64_t ps) const {
  return IsRunnable(q) || q.initPending || (sched_[q.index()]->awaitingStart && q.clock <= ps);
}

// The deterministic scheduler runs the processor with the lowest clock: a
// late starter's first instruction comes once every other processor that
// can run has passed its start time, or none can run (blocked, halted). The
// others' clocks move without telling anyone, so the wait looks again after
// yielding the host thread.
void Machine::AwaitVirtualStart(Processor& p) {
  Sched& s = *sched_[p.index()];
  {
    SimLock lock(lock_);
    s.awaitingStart = true;
  }
  for (;;) {
    bool behind = false;
    {
      SimLock lock(lock_);
      for (auto& other : processors_) {
        if (other.get() != &p && IsRunnable(*other) && other->clock < p.clock) behind = true;
      }
      if (!behind || p.initPending || stopRequested_) s.awaitingStart = false;
    }
    if (!behind) return;
    if (p.initPending) LeaveContext();
    if (stopRequested_) AbandonCurrent(p);
    std::this_thread::yield();
  }
}

}  // namespace sim
