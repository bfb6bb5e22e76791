// The machine's run loops and scheduler.
//
// Deterministic mode: one host thread runs every context. The processor with
// the lowest virtual clock runs next, ties broken by the seeded generator, so
// a scenario and a seed always give the same interleaving and other seeds
// explore others. A processor that only re-reads unchanged words sleeps until
// one of them changes; when nobody can run, the run ends with a report of who
// waits on what.
//
// Threaded mode: every context runs on its own pool thread at once (for
// stress under ThreadSanitizer); the same rules hold where they can.
#include "sim/machine/machine.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "lib/diagnostics.h"
#include "platform/chipset.h"
#include "sim/devices/board_devices.h"
#include "sim/devices/bus.h"
#include "sim/exec/sim_lock.h"
#include "sim/exec/thread_pool.h"
#include "sim/memory/arena.h"
#include "sim/memory/image_reload.h"

namespace sim {

namespace {
thread_local Machine* tMachine = nullptr;
constexpr uint64_t kPsPerUs = 1'000'000;
constexpr uint64_t kPsPerSecond = 1'000'000'000'000ULL;
}  // namespace

const char* RunEndName(RunEnd end) {
  switch (end) {
    case RunEnd::kCompleted:
      return "completed";
    case RunEnd::kFault:
      return "fault";
    case RunEnd::kHang:
      return "hang";
    case RunEnd::kTimeLimit:
      return "time-limit";
    case RunEnd::kReset:
      return "reset";
    case RunEnd::kFatalStop:
      return "fatal-stop";
  }
  return "?";
}

Machine& Machine::Current() {
  if (tMachine == nullptr) {
    std::fprintf(stderr, "sim: the processor seam was used outside a simulated processor\n");
    std::abort();
  }
  return *tMachine;
}

bool Machine::HasCurrent() {
  return tMachine != nullptr;
}

Machine::Machine(MachineConfig config) : config_(std::move(config)), rng_(config_.seed) {
  // Every boot starts from the driver's image-load state.
  RestoreDriverData();
  Arena::Get().Reset();
  bool haveBsp = false;
  for (size_t i = 0; i < config_.processors.size(); ++i) {
    const ProcessorConfig& pc = config_.processors[i];
    auto p = std::make_unique<Processor>(static_cast<int>(i), pc.apicId);
    p->family = config_.family;
    p->sipiDelayPs = pc.sipiDelayPs;
    if (!pc.answers) p->state = RunState::kNotAnswering;
    if (pc.bsp && !haveBsp) {
      haveBsp = true;
      bspIndex_ = static_cast<int>(i);
    }
    processors_.push_back(std::move(p));
    sched_.push_back(std::make_unique<Sched>());
  }
  if (processors_.empty()) {
    std::fprintf(stderr, "sim: a machine needs at least one processor\n");
    std::abort();
  }
  BuildPlatform();
}

Machine::~Machine() {
  // Pool threads first: no context may still run when the stacks go.
  pool_.reset();
  contexts_.clear();
  if (tMachine == this) tMachine = nullptr;
}

void Machine::Spawn(int index, Context::Body body) {
  Processor& p = processor(index);
  auto context = std::make_unique<Context>(nextContextId_++, &p, std::move(body));
  p.context = context.get();
  p.state = RunState::kRunning;
  foreground_.push_back(context.get());
  pendingStart_.push_back(context.get());
  contexts_[context->id()] = std::move(context);
}

RunResult Machine::Run(Context::Body bspBody) {
  Spawn(bspIndex_, std::move(bspBody));
  return Run();
}

RunResult Machine::Run() {
  Machine* previous = tMachine;
  tMachine = this;
  running_ = true;
  stopRequested_ = false;
  result_ = RunResult{};
  RunResult result = config_.threaded ? RunThreaded() : RunDeterministic();
  running_ = false;
  tMachine = previous;
  return result;
}

void Machine::RegisterNative(uint64_t address, NativeInvoker invoker) {
  natives_[address] = std::move(invoker);
}

Processor& Machine::CurrentProcessor() {
  Context* c = Context::Current();
  if (c == nullptr || c->processor() == nullptr) {
    std::fprintf(stderr, "sim: no simulated processor is running on this thread\n");
    std::abort();
  }
  return *c->processor();
}

bool Machine::IsRunnable(const Processor& p) const {
  const Sched& s = *sched_[p.index()];
  return p.context != nullptr && !p.context->finished() && !s.blocked && !s.halted;
}

bool Machine::ForegroundLeft() const {
  return std::any_of(foreground_.begin(), foreground_.end(), [](Context* c) { return c != nullptr; });
}

bool Machine::AnyBlocked() const {
  return blockedCount_.load(std::memory_order_relaxed) > 0;
}

void Machine::DiscardContext(Context* context) {
  for (auto& proc : processors_) {
    if (proc->context == context) proc->context = nullptr;
  }
  for (auto& f : foreground_) {
    if (f == context) f = nullptr;
  }
  contexts_.erase(context->id());
}

void Machine::StartContext(std::unique_ptr<Context> context) {
  Context* c = context.get();
  contexts_[c->id()] = std::move(context);
  if (config_.threaded && running_) accepted_.push_back({c, c->processor()->index()});
}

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
      ++sched_[ready->second]->liveThreads;
      accepted_.erase(ready);
      pool = pool_.get();
    }
    pool->Start(next);
  }
}

void Machine::Stop(RunEnd end, FaultKind kind, int processor, uint64_t rip, int vector, const char* detail) {
  if (stopRequested_) return;  // the first end is the run's end
  result_.end = end;
  result_.fault = FaultReport{kind, processor, rip, vector, detail};
  result_.waits = DescribeWaits();
  stopRequested_ = true;
  changed_.notify_all();
}

void Machine::AbandonCurrent(Processor& p) {
  Context* c = Context::Current();
  {
    SimLock lock(lock_);
    if (p.context == c) p.context = nullptr;
  }
  c->Abandon();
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
    lastRunClock_ = std::max(before, p->clock);
    if (next->finished()) DiscardContext(next);
  }
  uint64_t end = 0;
  for (auto& proc : processors_) end = std::max(end, proc->clock);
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

// --- threaded mode ---

void Machine::RunOnPoolThread(Context* context) {
  tMachine = this;
  Processor* p = context->processor();
  const int startedFor = p->index();
  { std::lock_guard<std::mutex> acquire(sched_[startedFor]->handoff); }
  context->RunToEnd();
  { std::lock_guard<std::mutex> release(sched_[startedFor]->handoff); }
  { std::lock_guard<std::mutex> release(endOfRun_); }
  {
    SimLock lock(lock_);
    --sched_[startedFor]->liveThreads;
    // Whatever the context wrote last may be what a sleeping reader waits for.
    RecheckBlocked(p->clock);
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
      ++sched_[c->processor()->index()]->liveThreads;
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
  for (auto& proc : processors_) end = std::max(end, proc->clock);
  result_.endTimePs = end;
  return result_;
}

void Machine::CheckHangLocked() {
  if (!ForegroundLeft()) return;
  // Emulated code writes memory without a seam store: look at what the
  // sleepers wait on before calling it a hang.
  uint64_t latest = 0;
  for (auto& p : processors_) latest = std::max(latest, p->clock);
  RecheckBlocked(latest);
  for (auto& p : processors_) {
    // A context that has just ended still counts (its thread has yet to look
    // for readers its last writes release), and so does one that INIT has
    // reached (it is about to leave and take a queued start-up IPI).
    const Sched& s = *sched_[p->index()];
    if (p->context != nullptr && ((!s.blocked && !s.halted) || p->initPending)) return;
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

// --- the scheduling point ---

void Machine::SeamEnter(Processor& p, uint64_t costPs, SeamOp op) {
  Sched& s = *sched_[p.index()];
  p.clock += costPs;
  s.seamEntries.fetch_add(1, std::memory_order_relaxed);
  if (op != SeamOp::kLoad && op != SeamOp::kPause && op != SeamOp::kTsc) {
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
  if (seamHook_ && p.index() == bspIndex_ && !inSeamHook_) {
    inSeamHook_ = true;
    seamHook_(p);
    inSeamHook_ = false;
  }
  const bool storedBefore = s.lastWasStore;
  s.lastWasStore = op == SeamOp::kStore;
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
  {
    SimLock lock(lock_);
    s.blocked = true;
    blockedCount_.fetch_add(1, std::memory_order_relaxed);
    // A write may have landed since the last read: look once more under the
    // lock, so that no wake-up is lost.
    RecheckBlocked(p.clock);
  }
  if (!s.blocked) return;
  Sleep(p);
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
    // It spun until the write it was waiting for.
    s.blocked = false;
    blockedCount_.fetch_sub(1, std::memory_order_relaxed);
    p->clock = std::max(p->clock, wakeClock);
    s.spin.values.clear();
    s.spin.unchanged = 0;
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

void Machine::LeaveContext() {
  // INIT reached this processor at a seam entry: its context is abandoned.
  Processor& p = CurrentProcessor();
  Context* c = p.context;
  {
    SimLock lock(lock_);
    p.context = nullptr;
    ApplyInit(p, p.clock);
    Sched& s = *sched_[p.index()];
    if (s.queuedSipi >= 0) {
      const uint8_t vector = static_cast<uint8_t>(s.queuedSipi);
      s.queuedSipi = -1;
      AcceptSipi(p, vector, p.clock);
    }
    c->set_processor(nullptr);
  }
  LaunchAccepted();
  c->Abandon();
}

void Machine::Fail(FaultKind kind, int vector, uint64_t rip, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (Context::Current() == nullptr) {
    std::fprintf(stderr, "sim: fault outside a context: %s\n", buffer);
    std::abort();
  }
  Processor& p = CurrentProcessor();
  {
    SimLock lock(lock_);
    Stop(RunEnd::kFault, kind, p.index(), rip, vector, buffer);
  }
  AbandonCurrent(p);
}

void Machine::RequestStop(RunEnd end, const char* detail) {
  SimLock lock(lock_);
  if (stopPending_) return;
  pendingEnd_ = end;
  pendingDetail_ = detail;
  stopPending_ = true;
}

void Machine::AfterDeviceAccess(Processor& p) {
  LaunchAccepted();
  WatchFatalStop();
  if (!stopPending_) return;
  {
    SimLock lock(lock_);
    const FaultKind kind =
        pendingEnd_ == RunEnd::kReset ? FaultKind::kDriverStop : FaultKind::kUnbackedAccess;
    Stop(pendingEnd_, kind, p.index(), 0, -1, pendingDetail_.c_str());
  }
  AbandonCurrent(p);
}

void Machine::WatchFatalStop() {
  constexpr unsigned kStepsPerCycle = 6;
  constexpr unsigned kMarkerWidth = 2;
  const auto& log = devices_->post.log();
  for (; fatalScan_ < log.size(); ++fatalScan_) {
    const auto& write = log[fatalScan_];
    if (write.port == chipset::port::kPostCodeSecondary && write.width == kMarkerWidth &&
        write.value == kFatalStopMarker) {
      fatalArmed_ = true;
      fatalCode_.reset();
      fatalSteps_ = 0;
      continue;
    }
    if (!fatalArmed_ || write.port != chipset::port::kPostCode) continue;
    if (!fatalCode_) {
      fatalCode_ = write.value;
      continue;
    }
    if (++fatalSteps_ > uint64_t{kStepsPerCycle} * config_.fatalStopDisplayCycles) {
      char detail[96];
      std::snprintf(detail, sizeof detail, "fatal stop 0x%08x: %u display cycles shown", *fatalCode_,
                    config_.fatalStopDisplayCycles);
      {
        SimLock lock(lock_);
        result_.fatalStopCode = fatalCode_;
      }
      RequestStop(RunEnd::kFatalStop, detail);
      fatalArmed_ = false;
    }
  }
}

void Machine::Trace(const char* format, ...) {
  if (!config_.trace) return;
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  Processor& p = CurrentProcessor();
  char line[320];
  std::snprintf(line, sizeof line, "%llu cpu%d %s", static_cast<unsigned long long>(p.clock), p.index(),
                buffer);
  SimLock lock(traceLock_);
  trace_.emplace_back(line);
}

std::string Machine::DescribeWaits() {
  std::ostringstream out;
  for (auto& p : processors_) {
    const int i = p->index();
    const Sched& s = *sched_[i];
    out << "cpu" << i << " (APIC " << static_cast<int>(p->apic_id()) << (i == bspIndex_ ? ", BSP" : "")
        << "): ";
    if (s.blocked) {
      out << "spinning on";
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
