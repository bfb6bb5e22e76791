// Emulated execution on a simulated processor: the start-up IPI's real-mode
// entry, halt loops, and the bridge by which emulated code calls native
// code. Native code always runs here, on the processor's context, after the
// emulator has returned, never inside one of its callbacks.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "platform/control_registers.h"
#include "sim/emu/code_section.h"
#include "sim/exec/emulation_exclusion.h"
#include "sim/exec/sanitizer.h"
#include "sim/exec/sim_lock.h"
#include "sim/machine/machine.h"
#include "sim/machine/native_call_convention.h"
#include "sim/machine/seam_access.h"
#include "sim/memory/arena.h"
#include "sim/memory/image_reload.h"

namespace sim {

namespace {

// What emulated code of one processor reaches outside its memory. Called
// from inside the emulator: it never switches contexts; a refusal is kept
// and turned into the run's end once the emulator has returned. Engines are
// costly to open, so they live in a process-wide pool, one per processor
// index, and this host is re-pointed at each machine's processor.
class ProcessorEngineHost final : public emu::EngineHost {
 public:
  void Attach(Machine& machine, Processor& processor) {
    m_ = &machine;
    p_ = &processor;
    Clear();
  }

  // Port accesses of emulated code are traced as the seam traces its own
  // (at the slice's start time: the slice's instructions are charged after it).
  uint32_t PortIn(uint16_t port, unsigned width) override {
    uint32_t value = 0;
    if (!SeamAccess(*m_).PortIn(*p_, port, width, &value))
      Refuse("in%u from port 0x%x: no device", width * 8, port);
    m_->Trace("in%u 0x%x -> 0x%x", width * 8, port, value);
    return value;
  }
  void PortOut(uint16_t port, unsigned width, uint32_t value) override {
    m_->Trace("out%u 0x%x <- 0x%x", width * 8, port, value);
    if (!SeamAccess(*m_).PortOut(*p_, port, width, value))
      Refuse("out%u to port 0x%x: no device", width * 8, port);
  }
  cpu::CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) override {
    return p_->cpuid.Query(leaf, subleaf);
  }
  bool ReadMsr(uint32_t msr, uint64_t* value) override { return SeamAccess(*m_).ReadMsr(*p_, msr, value); }
  bool WriteMsr(uint32_t msr, uint64_t value) override { return SeamAccess(*m_).WriteMsr(*p_, msr, value); }
  uint64_t MmioRead(uint64_t address, unsigned width) override {
    uint64_t value = 0;
    if (!SeamAccess(*m_).MmioRead(*p_, address, width, &value)) {
      Refuse("mmio read%u at 0x%llx: nothing answers", width * 8, static_cast<unsigned long long>(address));
    }
    return value;
  }
  void MmioWrite(uint64_t address, unsigned width, uint64_t value) override {
    if (!SeamAccess(*m_).MmioWrite(*p_, address, width, value)) {
      Refuse("mmio write%u at 0x%llx: nothing answers", width * 8, static_cast<unsigned long long>(address));
    }
  }

  bool refused() const { return refusal_[0] != '\0'; }
  const char* refusal() const { return refusal_; }
  void Clear() { refusal_[0] = '\0'; }

 private:
  void Refuse(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (refused()) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(refusal_, sizeof refusal_, format, args);
    va_end(args);
  }

  Machine* m_ = nullptr;
  Processor* p_ = nullptr;
  char refusal_[160] = {};
};

struct PooledEngine {
  ProcessorEngineHost host;
  std::unique_ptr<emu::Engine> engine;
};

std::map<int, std::unique_ptr<PooledEngine>>& EnginePool() {
  static std::map<int, std::unique_ptr<PooledEngine>> pool;
  return pool;
}

// The pool is shared by every processor's thread in the threaded mode:
// looked up inside an emulated-run scope, as EngineOf inserts inside one.
PooledEngine& PooledFor(const Processor& p) {
  EmulatedRunScope scope;
  return *EnginePool().at(p.index());
}

}  // namespace

emu::Engine& Machine::EngineOf(Processor& p) {
  if (p.engine != nullptr) return *p.engine;
  uint64_t poolTop = 0;
  uint64_t pagesBottom = 0;
  {
    SimLock arenaLock(lock_);
    poolTop = Arena::Get().pool_high_water();
    pagesBottom = Arena::Get().pages_low_water();
  }
  EmulatedRunScope scope;
  auto& slot = EnginePool()[p.index()];
  if (slot) {
    slot->host.Attach(*this, p);
    p.engine = slot->engine.get();
    // What this engine translated belongs to an earlier machine: native
    // code may have written other code at the same addresses since (each
    // boot copies its interrupt entry into pool memory). Dropping only the
    // arena ever handed out and low memory costs far less than a flush.
    p.engine->InvalidateCode(0, LowMemory::kSize);
    p.engine->InvalidateCode(Arena::kBase, poolTop - Arena::kBase);
    p.engine->InvalidateCode(pagesBottom, Arena::kBase + Arena::kSize - pagesBottom);
    return *p.engine;
  }
  // The memory every engine maps is the process's own: low memory, the
  // arena, the driver's data and the machine-code section.
  std::vector<emu::Region> memory;
  memory.push_back({0, LowMemory::kSize, lowMemory_.data(), true, true});
  memory.push_back({Arena::kBase, Arena::kSize, reinterpret_cast<void*>(Arena::kBase), true, true});
  const DriverDataRange data = DriverData();
  if (data.end > data.start) {
    memory.push_back({data.start, data.end - data.start, reinterpret_cast<void*>(data.start), true, false});
  }
  const emu::CodeRange code = emu::MappedMachineCode();
  if (!code.empty()) {
    memory.push_back({code.start, code.end - code.start, reinterpret_cast<void*>(code.start), false, true});
  }
  std::vector<emu::MmioRange> mmio = MmioRanges();
  slot = std::make_unique<PooledEngine>();
  slot->host.Attach(*this, p);
  slot->engine = std::make_unique<emu::Engine>(slot->host, memory, mmio);
  p.engine = slot->engine.get();
  return *p.engine;
}

emu::VectorRegister Machine::VectorRegisterOf(Processor& p, unsigned index) {
  return EngineOf(p).vector_register(index);
}

void Machine::Emulate(Processor& p, uint64_t until) {
  emu::Engine& engine = EngineOf(p);
  ProcessorEngineHost& host = PooledFor(p).host;
  for (;;) {
    // Each slice begins at a seam entry: INIT that arrived meanwhile takes
    // effect before another instruction runs.
    if (p.initPending) LeaveContext();
    // Copy what is needed out of the stop record before any switch point:
    // nothing that owns memory may stand on this stack when it is abandoned.
    emu::StopKind kind;
    uint64_t rip;
    int vector;
    uint64_t instructions;
    char detail[160];
    emu::Footprint footprint;
    bool spinning = false;
    {
      EmulatedRunScope scope;
      host.Clear();
      // Native writes to shared memory wait for the run to end (one
      // atomicity domain, sim/exec/emulation_exclusion.h), so the record of
      // what the run read holds in the threaded mode too.
      engine.set_record_footprint(true);
      engine.set_annotate_accesses(config_.threaded);
      const uint64_t revisit = SpinProbeStart(p, engine);
      emu::Stop stop = engine.Run(config_.timing.emulationSliceInstructions, until, revisit);
      kind = stop.kind;
      rip = stop.rip;
      vector = stop.vector;
      instructions = stop.instructions;
      std::snprintf(detail, sizeof detail, "%s", stop.detail.c_str());
      footprint = stop.footprint;
      spinning = SpinProbeEnd(p, engine, kind, footprint, stop.linearAddress);
      p.system = engine.system();
    }
    p.clock += instructions * config_.timing.emulatedInstructionPs;
    p.counts.emulatedInstructions += instructions;
    AfterDeviceAccess(p);
    if (host.refused()) Fail(FaultKind::kUnbackedAccess, -1, rip, "emulated code: %s", host.refusal());
    // The deterministic scheduler rechecks the sleepers at every switch; in
    // the threaded mode only a seam store or a slice end does. A run that
    // stored and then reached its end, a native call or HLT wakes the
    // readers of what it stored now, not at this processor's next store.
    if (config_.threaded && !footprint.quiet && kind != emu::StopKind::kSliceEnd &&
        kind != emu::StopKind::kRevisit)
      WakeReadersOfEmulatedStores(p);
    switch (kind) {
      case emu::StopKind::kUntil:
        return;
      case emu::StopKind::kSliceEnd:
      case emu::StopKind::kRevisit:
        if (spinning) {
          SleepInEmulatedSpin(p, footprint);
          continue;
        }
        if (!footprint.quiet) WakeReadersOfEmulatedStores(p);
        SeamEnter(p, 0, SeamOp::kOther);
        continue;
      case emu::StopKind::kHalted:
        Trace("hlt at 0x%llx", static_cast<unsigned long long>(rip));
        {
          SimLock lock(lock_);
          Sched& s = *sched_[p.index()];
          if (s.parking) ++p.counts.parkings;
          s.parking = false;
        }
        HaltForever(p);
      case emu::StopKind::kNativeCall: {
        auto it = natives_.find(rip);
        if (it == natives_.end()) {
          Fail(FaultKind::kEmulatorError, -1, rip,
               "emulated code called 0x%llx, which is neither emulated nor native",
               static_cast<unsigned long long>(rip));
        }
        const emu::GeneralRegisters r = engine.general();
        if (const char* breach = NativeCallBreach(r)) {
          Fail(FaultKind::kCallingConvention, -1, rip, "emulated code called native 0x%llx with %s",
               static_cast<unsigned long long>(rip), breach);
        }
        const NativeCall call{rip, r.rcx, r.rdx, r.r8, r.r9, r.rsp};
        Trace("native call 0x%llx", static_cast<unsigned long long>(rip));
        const uint64_t rax = it->second(call);
        EmulatedRunScope scope;
        ReturnFromNativeCallee(engine, rax);
        continue;
      }
      case emu::StopKind::kException:
        Fail(FaultKind::kEmulatedException, vector, rip, "exception %d at rip 0x%llx: %s", vector,
             static_cast<unsigned long long>(rip), detail);
      case emu::StopKind::kError:
        Fail(FaultKind::kEmulatorError, vector, rip, "emulator stopped at rip 0x%llx: %s",
             static_cast<unsigned long long>(rip), detail);
    }
  }
}

bool Machine::DeliverInterrupt(Processor& p, uint8_t vector, std::optional<uint32_t> errorCode,
                               const emu::GeneralRegisters& interrupted, InterruptReturn* back,
                               const char* cause) {
  constexpr uint8_t kHlt = 0xF4;
  constexpr uint64_t kStackReserve = 64;  // below the page's end, 16-byte aligned
  Sched& s = *sched_[p.index()];
  if (s.interruptStack == 0) {
    SimLock lock(lock_);
    s.interruptStack = Arena::Get().AllocatePages(1, UINT32_MAX);
  }
  // The sentinel is the page's first byte: a HLT the interrupted code "was"
  // about to run; emulation stops on reaching it.
  *reinterpret_cast<uint8_t*>(s.interruptStack) = kHlt;
  const uint64_t sentinel = s.interruptStack;
  const uint64_t stackTop = s.interruptStack + Arena::kPageSize - kStackReserve;
  emu::Engine& engine = EngineOf(p);
  bool delivered = false;
  // What the interrupted code has at the interrupt.
  emu::GeneralRegisters r = interrupted;
  r.rip = sentinel;
  r.rsp = stackTop;
  r.rflags = cr::Rflags(r.rflags | cr::kRflagsReserved1).set_interrupt_enable(p.system.interruptFlag).value();
  {
    EmulatedRunScope scope;
    engine.EnterLongMode(p.system);
    engine.set_general(r);
    engine.InvalidateCode(sentinel, 1);
    delivered = engine.DeliverInterrupt(vector, errorCode);
  }
  size_t logged;
  {
    SimLock lock(lock_);
    if (delivered) ++s.openDeliveries;
    logged = deliveries_.size();
    InterruptDelivery& d = deliveries_.emplace_back();
    d.processor = p.index();
    d.vector = vector;
    d.errorCode = errorCode;
    d.cause = cause;
    d.startPs = p.clock;
    d.interrupted = r;
    d.delivered = delivered;
  }
  if (!delivered) return false;
  Trace("interrupt 0x%02x delivered", vector);
  Emulate(p, sentinel);
  back->registers = engine.general();
  back->sentinel = sentinel;
  back->stackTop = stackTop;
  SimLock lock(lock_);
  --s.openDeliveries;
  deliveries_[logged].returned = true;
  deliveries_[logged].back = *back;
  return true;
}

void Machine::RunStartup(Processor& p, uint8_t vector) {
  if (config_.threaded && p.sipiDelayPs > 0) AwaitVirtualStart(p);
  {
    emu::Engine& engine = EngineOf(p);
    EmulatedRunScope scope;
    engine.StartAtStartupVector(vector, p.system);
  }
  Trace("startup at vector 0x%02x", vector);
  Emulate(p, 0);
  HaltForever(p);
}

void Machine::ParkInHaltLoop(Processor& p, uint64_t address) {
  {
    SimLock lock(lock_);
    sched_[p.index()]->parking = true;
    p.parkedAt = address;
  }
  {
    emu::Engine& engine = EngineOf(p);
    EmulatedRunScope scope;
    engine.EnterLongMode(p.system);
    emu::GeneralRegisters r = engine.general();
    r.rip = address;
    r.rflags = cr::kRflagsReserved1;
    engine.set_general(r);
  }
  Emulate(p, 0);
  HaltForever(p);
}

void Machine::ExchangeContexts(Processor& p, volatile uint64_t* publish, volatile uint64_t* take) {
  Context* me = p.context;
  const uint64_t mine = me->id();
  StoreShared(publish, sizeof *publish, mine);
  uint64_t other;
  while ((other = LoadShared(take, sizeof *take)) == 0) PauseHint();
  // Threaded mode: the image's exchange is a full barrier on both sides (each
  // side's locked exchange of what it published), so each side's past is
  // ordered before the other's future; so is the simulation's bookkeeping
  // of the two processors, which each thread touches for the processor its
  // context runs on.
  const void* barrier = const_cast<const uint64_t*>(publish < take ? publish : take);
  if (config_.threaded) san::Release(barrier);
  bool completed = false;
  {
    SimLock lock(lock_);
    exchangeWishes_[mine] = other;
    auto theirs = exchangeWishes_.find(other);
    if (theirs != exchangeWishes_.end() && theirs->second == mine) {
      // Both sides are parked in the exchange: each context moves to the
      // other processor; every processor keeps its registers.
      Context* them = contexts_.at(other).get();
      Processor* q = them->processor();
      me->set_processor(q);
      them->set_processor(&p);
      p.context = them;
      q->context = me;
      // Threaded mode: each thread now counts for the processor its context
      // runs on, so that a later start-up context of either processor waits
      // for the thread that really runs there, not for the other one.
      std::swap(me->countedFor, them->countedFor);
      // The BSP role goes with the BSP's context.
      const int bspWas = bsp_index();
      if (bspWas == p.index() || bspWas == q->index()) {
        bspIndex_.store(bspWas == p.index() ? q->index() : p.index(), std::memory_order_release);
      }
      exchangeWishes_.erase(theirs);
      exchangeWishes_.erase(mine);
      __atomic_store_n(&q->exchangeWaiting, 0, __ATOMIC_RELEASE);
      // The side that came first may have gone to sleep on its flag, and
      // the sleep is its processor's, which this context runs on from now:
      // the cleared flag wakes it, at this side's time, so that neither
      // context's clock goes back.
      RecheckBlocked(p.clock);
      completed = true;
      changed_.notify_all();
    } else {
      __atomic_store_n(&p.exchangeWaiting, 1, __ATOMIC_RELEASE);
    }
  }
  if (completed) {
    if (config_.threaded) san::Acquire(barrier);
    Trace("contexts exchanged");
    return;
  }
  if (!config_.threaded) {
    // The other side completes the exchange; until then this context waits
    // (and, waiting on an unchanged word, sleeps).
    Processor* waitingOn = &p;
    while (LoadShared(&waitingOn->exchangeWaiting, sizeof waitingOn->exchangeWaiting) != 0) PauseHint();
    return;
  }
  // Threaded mode: the other side moves this context to its processor while
  // it waits; waiting on the machine's condition, it touches neither
  // processor's bookkeeping meanwhile.
  bool left = false;
  {
    SimLock lock(lock_);
    while (exchangeWishes_.count(mine) != 0 && !stopRequested_ && !me->processor()->initPending)
      lock.Wait(changed_);
    left = exchangeWishes_.erase(mine) != 0;
  }
  Processor& now = *me->processor();
  if (left) {
    if (now.initPending) LeaveContext();
    AbandonCurrent(now);
  }
  san::Acquire(barrier);
}

}  // namespace sim
