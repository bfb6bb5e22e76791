// The machine's life: building it from a configuration, starting contexts,
// the run's entry point, and the ways a run ends (faults, device requests,
// observers of the devices); the trace of seam accesses.
#include "sim/machine/machine.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "platform/chipset.h"
#include "sim/devices/board_devices.h"
#include "sim/devices/bus.h"
#include "sim/exec/sim_lock.h"
#include "sim/exec/thread_pool.h"
#include "sim/machine/low_memory_preload.h"
#include "sim/memory/arena.h"
#include "sim/memory/image_reload.h"

namespace sim {

namespace {
// Each host thread has its own pointer, so machines running on different threads don't replace one
// another here.
thread_local Machine* tMachine = nullptr;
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
  // Reached only by a value outside the enumerators. With no default case in the switch, compilers
  // can warn when a new enumerator is left out.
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

Machine* Machine::BindToThread(Machine* machine) {
  Machine* previous = tMachine;
  tMachine = machine;
  return previous;
}

// The log and the generator read config_, not the parameter, which the move has emptied. This
// relies on config_ being declared before both in the class, since members are initialised in
// declaration order.
Machine::Machine(MachineConfig config)
    : config_(std::move(config)), wakeLog_(config_.lowMemoryPreload), rng_(config_.seed) {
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
    // The first processor flagged as BSP wins and later flags are ignored. With flags {false,
    // true, true} the index becomes 1; with none set it keeps its initial 0.
    if (pc.bsp && !haveBsp) {
      haveBsp = true;
      bspIndex_.store(static_cast<int>(i), std::memory_order_relaxed);
    }
    processors_.push_back(std::move(p));
    sched_.push_back(std::make_unique<Sched>());
  }
  if (processors_.empty()) {
    std::fprintf(stderr, "sim: a machine needs at least one processor\n");
    std::abort();
  }
  PreloadLowMemory(lowMemory_, config_.lowMemoryPreload);
  BuildPlatform();
}

std::vector<LowMemoryRange> Machine::LowMemoryChangedRanges() const {
  return ChangedFromPreload(lowMemory_, config_.lowMemoryPreload);
}

void Machine::BeforePhysicalWrite(uint64_t address, uint64_t size) {
  // Writes outside the watched ranges return without taking the lock. For the others the log must
  // look now, while memory still holds the bytes the write will replace.
  if (!LowMemory::Contains(address, size) || !wakeLog_.Covers(address, size)) return;
  SimLock lock(lock_);
  wakeLog_.Look(lowMemory_);
}

Machine::~Machine() {
  // Pool threads first: no context may still run when the stacks go.
  pool_.reset();
  contexts_.clear();
  if (tMachine == this) tMachine = nullptr;
}

// contexts_ owns the context; the processor, foreground_ and pendingStart_ hold plain pointers to
// it, valid only until its entry is erased.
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
  Spawn(bsp_index(), std::move(bspBody));
  return Run();
}

// Clears the previous run's result and stop flag before starting, and puts the thread's earlier
// machine back afterwards, so a run nested inside another machine's leaves that binding intact.
RunResult Machine::Run() {
  Machine* previous = BindToThread(this);
  running_ = true;
  stopRequested_ = false;
  result_ = RunResult{};
  RunResult result = config_.threaded ? RunThreaded() : RunDeterministic();
  running_ = false;
  BindToThread(previous);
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

// Clears the plain pointers before the erase destroys the context. Foreground slots become null
// instead of being removed, so code walking foreground_ must expect nulls.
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

// Callers hold lock_. The result is filled in before stopRequested_ is set, so whoever sees the
// flag finds the end already recorded; the notify then wakes sleepers to notice it.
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
    // The processor may already have been given another context, whose pointer must stay. The
    // inner block releases the lock before Abandon, which doesn't come back to release it.
    if (p.context == c) p.context = nullptr;
  }
  c->Abandon();
}

void Machine::Fail(FaultKind kind, int vector, uint64_t rip, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // Without a context there is nothing to abandon and no run to end, so the process aborts.
  // Messages are cut at 511 characters.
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

void Machine::RequestStop(RunEnd end, const char* detail, std::optional<uint32_t> code) {
  SimLock lock(lock_);
  // Only the first request is kept. The flag is set last because AfterDeviceAccess tests it
  // without the lock.
  if (stopPending_) return;
  pendingEnd_ = end;
  pendingDetail_ = detail;
  pendingCode_ = code;
  stopPending_ = true;
}

void Machine::AfterDeviceAccess(Processor& p) {
  // Launching comes first because both ways out below leave this context for good, and contexts
  // already accepted would otherwise not be handed over here.
  LaunchAccepted();
  if (p.initPending) LeaveContext();
  if (!stopPending_) return;
  {
    SimLock lock(lock_);
    // Same test as in Stop, under the same lock, so a code is never attached to an end that
    // another processor recorded first.
    if (!stopRequested_) result_.fatalStopCode = pendingCode_;
    const FaultKind kind =
        pendingEnd_ == RunEnd::kReset ? FaultKind::kDriverStop : FaultKind::kUnbackedAccess;
    Stop(pendingEnd_, kind, p.index(), 0, -1, pendingDetail_.c_str());
  }
  AbandonCurrent(p);
}

void Machine::Trace(const char* format, ...) {
  if (!config_.trace) return;
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  Processor& p = CurrentProcessor();
  // Room for the longest line: 20 digits of clock, 4 for " cpu", 11 of index, a space and 255 of
  // text make 291 characters.
  char line[320];
  std::snprintf(line, sizeof line, "%llu cpu%d %s", static_cast<unsigned long long>(p.clock), p.index(),
                buffer);
  SimLock lock(traceLock_);
  trace_.emplace_back(line);
}

}  // namespace sim
