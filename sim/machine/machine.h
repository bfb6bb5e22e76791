// The simulated machine: processors, memory, devices, the scheduler of
// execution contexts and virtual time. Tests build one from a MachineConfig,
// set registers and devices through this API, and Run() code on it; the
// processor seam (sim/seam/cpu_seam.cpp) reaches the machine whose run is
// active through its own face, SeamAccess (sim/machine/seam_access.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/chipset.h"
#include "sim/cpu/processor.h"
#include "sim/emu/engine.h"
#include "sim/exec/context.h"
#include "sim/machine/fault.h"
#include "sim/machine/machine_config.h"
#include "sim/machine/wake_log.h"
#include "sim/memory/low_memory.h"

namespace sim {

class IoBus;
class ThreadPool;
struct BoardDevices;

// How a run ended.
enum class RunEnd {
  kCompleted,  // every foreground body returned
  kFault,      // the simulated hardware refused something (see fault)
  kHang,       // nobody can make progress (see waits)
  kTimeLimit,  // virtual time passed the board's limit (see waits)
  kReset,      // the system was reset (keyboard controller, ...)
  kFatalStop,  // an observer saw the fatal-stop display run the board's cycles
};
const char* RunEndName(RunEnd end);

struct RunResult {
  RunEnd end = RunEnd::kCompleted;
  std::optional<FaultReport> fault;
  std::string waits;  // who waits on what, for hangs and time limits
  uint64_t endTimePs = 0;
  std::optional<uint32_t> fatalStopCode;  // with kFatalStop
};

// A seam access, as the trace and the spin detector see it.
enum class SeamOp {
  kLoad,   // a read of shared or physical memory (spin candidates)
  kStore,  // any write that another processor may be waiting on
  // A locked exchange: a store when it changes the word, a re-read (a spin
  // candidate) when it finds the value it writes already there.
  kExchange,
  kPause,
  kTsc,
  kOther,  // MSR, port, MMIO, control registers, ...
};

// What emulated code hands native code when it calls an address outside
// emulated memory.
struct NativeCall {
  uint64_t target;
  uint64_t rcx, rdx, r8, r9;
  uint64_t rsp;  // emulated stack pointer at the call (return address at [rsp])
};
// Runs the native function with its real signature; returns RAX.
using NativeInvoker = std::function<uint64_t(const NativeCall&)>;

class Machine {
 public:
  explicit Machine(MachineConfig config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine whose run is active on this host thread's contexts.
  static Machine& Current();
  static bool HasCurrent();

  const MachineConfig& config() const { return config_; }
  int processor_count() const { return static_cast<int>(processors_.size()); }
  Processor& processor(int index) { return *processors_.at(index); }
  // The processor holding the BSP role: the board's BSP until a role
  // exchange (cpu::ExchangeExecutionContext) moves the BSP's context to
  // another processor, which holds it from then on. The firmware's timer
  // ticks, the report and the script's processor steps follow it.
  Processor& bsp() { return *processors_.at(bsp_index()); }
  int bsp_index() const { return bspIndex_.load(std::memory_order_acquire); }
  LowMemory& low_memory() { return lowMemory_; }
  // The parts of the board's preloaded low-memory ranges
  // (MachineConfig::lowMemoryPreload) that no longer hold the preload, as
  // [start, end) runs in address order: empty when they read as before.
  std::vector<LowMemoryRange> LowMemoryChangedRanges() const;
  // Every wake the BSP-role processor sent (sim/machine/wake_log.h), in
  // order, with whether the preloaded ranges read as preloaded before it.
  const std::vector<WakeRecord>& wake_records() const { return wakeLog_.records(); }
  IoBus& bus();
  BoardDevices& devices();
  uint64_t page_table_root() const { return pageTableRoot_; }

  // --- running code ---
  // Starts `body` on processor `index` as a foreground context (the run ends
  // when every foreground body has returned).
  void Spawn(int index, Context::Body body);
  // Runs `bspBody` on the BSP plus whatever was spawned, to the end.
  RunResult Run(Context::Body bspBody);
  RunResult Run();

  // Called at every seam entry of the processor that holds the BSP role
  // (bsp_index(); not
  // re-entered while it runs): the simulated firmware delivers its timer
  // notifications here, as a timer interrupt would between instructions.
  using SeamHook = std::function<void(Processor&)>;
  void SetSeamHook(SeamHook hook) { seamHook_ = std::move(hook); }

  // Native functions that emulated code may call, by address.
  void RegisterNative(uint64_t address, NativeInvoker invoker);

  // The processor whose context runs on this host thread.
  Processor& CurrentProcessor();
  // Machine-level delay: exactly `microseconds` of the caller's virtual time.
  void Delay(uint64_t microseconds);
  // The time-stamp counter at virtual time `ps`: time times the board's frequency.
  uint64_t TscAt(uint64_t ps) const;
  // Ends the run with a fault; never returns to the caller's context.
  [[noreturn]] void Fail(FaultKind kind, int vector, uint64_t rip, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  // Asks for the run to end (a device's reset line, an IPI the simulation
  // does not model, an observer of the POST ports). Safe from inside the
  // emulator: it only records; the run ends at the caller's next check, when
  // no emulator callback is active. `code` goes with kFatalStop.
  void RequestStop(RunEnd end, const char* detail, std::optional<uint32_t> code = std::nullopt);
  // Interrupt command register write on the sender's local APIC.
  void SendIpi(Processor& sender, uint32_t icrLow, uint32_t icrHigh);
  void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool tracing() const { return config_.trace; }
  const std::vector<std::string>& trace() const { return trace_; }
  // Host memory behind a simulated physical range (low memory or arena),
  // null when the range is not plain memory.
  uint8_t* PhysicalBytes(uint64_t address, uint64_t size);

  // Delivers `vector` to the calling processor as to code it was running:
  // the interrupted code has `interrupted`'s registers, runs at a sentinel on
  // the processor's interrupt stack (a page of the arena) and is resumed
  // there when the handler path returns with IRETQ. The stubs and entry code
  // are emulated; native handlers they call run on this context. Returns
  // false when the IDT has no present gate for the vector.
  struct InterruptReturn {
    emu::GeneralRegisters registers;  // at the sentinel
    uint64_t sentinel;
    uint64_t stackTop;  // the interrupted code's RSP
  };
  // XMM`index` of the processor's emulator engine, as the last emulated code
  // (or the native-call bridge) left it.
  emu::VectorRegister VectorRegisterOf(Processor& p, unsigned index);
  // `cause` names what raised it, for the log below (empty: the caller's own).
  bool DeliverInterrupt(Processor& p, uint8_t vector, std::optional<uint32_t> errorCode,
                        const emu::GeneralRegisters& interrupted, InterruptReturn* back,
                        const char* cause = "");

  // Every DeliverInterrupt, in order, for the report: what was delivered to
  // which processor, and whether and how the handler path came back. An
  // entry is written before the handler path runs, so a handler that never
  // returns (a halt) leaves one with `returned` false.
  struct InterruptDelivery {
    int processor = -1;
    uint8_t vector = 0;
    std::optional<uint32_t> errorCode;
    std::string cause;
    uint64_t startPs = 0;                 // the processor's clock at the delivery
    emu::GeneralRegisters interrupted{};  // as the interrupted code had them: RIP the sentinel
    bool delivered = false;               // false: no present gate for the vector
    bool returned = false;                // the interrupted code was resumed at its sentinel
    bool abandonedByInit = false;         // INIT reached the processor inside the handler path
    InterruptReturn back{};               // with `returned`
  };
  const std::vector<InterruptDelivery>& interrupt_deliveries() const { return deliveries_; }

 private:
  // --- the processor seam's face (sim/machine/seam_access.h) ---
  friend class SeamAccess;
  // The scheduling point of every seam access: charges `costPs` to the
  // caller, applies a pending INIT, and may run other processors first.
  void SeamEnter(Processor& p, uint64_t costPs, SeamOp op);
  // The seeded extra cost of one access (deterministic mode only).
  uint64_t HoldUpPs(SeamOp op);
  // After a load: lets the spin detector see what was read.
  void NoteLoad(Processor& p, uint64_t address, unsigned width, uint64_t value);
  // Real progress since the last scheduling point (an exchange that changed
  // its word): the spin watch starts afresh.
  void NoteProgress(Processor& p);
  // The seam's shared-memory accesses on the calling processor (a
  // scheduling point, the access with acquire or release order, its trace
  // line; loads are watched for spinning). Widths are in bytes.
  uint64_t LoadShared(const volatile void* location, unsigned width);
  void StoreShared(volatile void* location, unsigned width, uint64_t value);
  // The pause hint of a spin loop on the calling processor.
  void PauseHint();
  // Before a seam write of `size` bytes at physical `address`: a write into
  // the preloaded low-memory ranges is a moment the wake log looks at them.
  void BeforePhysicalWrite(uint64_t address, uint64_t size);
  uint64_t TscOf(const Processor& p) const { return TscAt(p.clock); }
  // Halts the calling processor until INIT (interrupts off, or a halt loop).
  [[noreturn]] void HaltForever(Processor& p);
  // After a device access, outside every lock: starts the contexts that
  // start-up IPIs created, applies INIT the access sent to the caller
  // itself, and ends the run if a device asked for it.
  void AfterDeviceAccess(Processor& p);

  // Hardware accesses shared by the seam and emulated code; they never
  // switch contexts (emulated code calls them from inside the emulator) and
  // report refusals by result.
  bool ReadMsr(Processor& p, uint32_t msr, uint64_t* value);
  bool WriteMsr(Processor& p, uint32_t msr, uint64_t value);
  bool PortIn(Processor& p, uint16_t port, unsigned width, uint32_t* value);
  bool PortOut(Processor& p, uint16_t port, unsigned width, uint32_t value);
  bool MmioRead(Processor& p, uint64_t address, unsigned width, uint64_t* value);
  bool MmioWrite(Processor& p, uint64_t address, unsigned width, uint64_t value);
  uint64_t ReadTsc(Processor& p);
  // A processor that spins forever with the pause hint.
  [[noreturn]] void SpinForever(Processor& p);
  // The role exchange: see cpu::ExchangeExecutionContext.
  void ExchangeContexts(Processor& p, volatile uint64_t* publish, volatile uint64_t* take);
  // Runs the halt-loop code at `address` on the calling processor.
  [[noreturn]] void ParkInHaltLoop(Processor& p, uint64_t address);
  // Native code's rdmsr/wrmsr of an MSR the board does not implement raises
  // #GP(0). With a present gate for vector 13 in the processor's IDT it is
  // delivered there (the interrupted registers hold the instruction's
  // operands: RCX the MSR, EDX:EAX a written value); native code cannot be
  // resumed at the faulting instruction, so if the handler returns the run
  // ends as the fault. Without such a gate the run ends as the fault at once.
  [[noreturn]] void FaultNativeMsrAccess(Processor& p, bool write, uint32_t msr, uint64_t value);

  // Emulated execution on the calling processor's context.
  emu::Engine& EngineOf(Processor& p);
  [[noreturn]] void RunStartup(Processor& p, uint8_t vector);
  // Runs emulated code from the engine's current state until it halts, or
  // hands over to native code that does not return. Returns when emulated
  // code reaches `until` (non-zero).
  void Emulate(Processor& p, uint64_t until);
  // The emulated spin detector (sim/machine/emulated_spin.cpp), under the
  // emulator's lock around a run: the `revisit` address for the next run (0:
  // none), and after it whether the run closed a loop of unchanged reads.
  uint64_t SpinProbeStart(Processor& p, emu::Engine& engine);
  bool SpinProbeEnd(Processor& p, emu::Engine& engine, emu::StopKind kind, const emu::Footprint& footprint,
                    uint64_t linearAddress);
  // Sleeps in the loop the detector found until a word it reads changes (or
  // INIT comes); outside every lock.
  void SleepInEmulatedSpin(Processor& p, const emu::Footprint& footprint);
  // After a run that stored to memory: sleepers look at their words again.
  void WakeReadersOfEmulatedStores(Processor& p);

  // --- the machine's own workings ---
  // The spin detector of emulated code. A slice that ends quiet (see
  // emu::Footprint) arms a probe with the engine's registers there; the next
  // run, if it starts from exactly those registers, stops when it reaches
  // that address again. Coming back, quiet, to the same registers is a loop
  // whose every turn repeats the last one for as long as the words it read
  // hold their values: the processor sleeps until one of them is written.
  struct EmulatedSpinProbe {
    bool armed = false;
    uint64_t linearAddress = 0;
    emu::GeneralRegisters registers{};
    emu::VectorRegister vectors[emu::kVectorRegisterCount] = {};
  };
  struct SpinWatch {
    std::map<uint64_t, std::pair<unsigned, uint64_t>> values;  // address -> (width, value)
    uint32_t unchanged = 0;
  };
  // The scheduler's view of one processor. Touched by the processor's own
  // context and, under the machine's lock, by others.
  struct Sched {
    bool blocked = false;
    bool halted = false;
    bool spinningForever = false;
    bool lastWasStore = false;
    uint64_t tscStreakStart = 0;  // 0: not polling the TSC
    SpinWatch spin;
    EmulatedSpinProbe probe;
    // While asleep in an emulated loop: the loop's instructions' addresses.
    bool emulatedSpin = false;
    uint64_t spinLowest = 0;
    uint64_t spinHighest = 0;
    int queuedSipi = -1;    // threaded mode: a start-up IPI that came before INIT was applied
    uint64_t initAtPs = 0;  // the sender's time of an INIT still to land at a seam entry
    int liveThreads = 0;    // threaded mode: contexts of this processor on a thread
    // Threaded mode: orders a processor's successive contexts (its own
    // program order), released when one leaves its thread and acquired when
    // the next begins; it orders nothing between processors.
    std::mutex handoff;
    uint64_t interruptStack = 0;  // a page of the arena, on first delivery
    // Deliveries whose handler path has not come back: the interrupt stack
    // is in use. INIT ends them.
    int openDeliveries = 0;
    bool parking = false;  // in the park primitive's halt loop, before its HLT
    // Threaded mode: a processor that answers late, started but waiting for
    // the others' virtual time to reach its start (AwaitVirtualStart).
    bool awaitingStart = false;
    std::atomic<uint64_t> seamEntries{0};
    // Threaded mode: waiting inside a delay, which is itself a wait point;
    // two delays at once would otherwise each wait for the other.
    std::atomic<bool> delaying{false};
  };

  // Makes `machine` the one this host thread's contexts reach; returns the
  // one it replaces.
  static Machine* BindToThread(Machine* machine);
  void BuildPlatform();
  std::vector<emu::MmioRange> MmioRanges() const;
  void DiscardContext(Context* context);
  void ApplyInit(Processor& target, uint64_t atPs);
  void AcceptSipi(Processor& target, uint8_t vector, uint64_t atPs);
  // Threaded mode: applies the INIT that reached `p` while its context ran,
  // and the start-up IPI queued behind it. Under the lock.
  void LandPendingInit(Processor& p);
  void NoteWakeIpi(Processor& sender, const chipset::apic::IcrLow& low, const chipset::apic::IcrHigh& high);
  void DeliverIpiLocked(Processor& sender, const chipset::apic::IcrLow& low,
                        const chipset::apic::IcrHigh& high);
  void StartContext(std::unique_ptr<Context> context);
  // Threaded mode: hands contexts accepted under the lock to pool threads.
  // Called without the lock held: the hand-off is a real synchronisation.
  void LaunchAccepted();
  Context* PickNext();
  void RecheckBlocked(uint64_t wakeClock);
  bool AnyBlocked() const;
  bool IsRunnable(const Processor& p) const;
  bool ForegroundLeft() const;
  void CheckHangLocked();
  // Blocks the calling processor on its spin watch's words and sleeps until
  // one changes (or INIT or the run's end comes).
  void SleepUntilWatchedChange(Processor& p);
  uint64_t ReadWatched(uint64_t address, unsigned width);
  std::string DescribeWaits();
  void Stop(RunEnd end, FaultKind kind, int processor, uint64_t rip, int vector, const char* detail);
  [[noreturn]] void AbandonCurrent(Processor& p);
  [[noreturn]] void LeaveContext();
  void WaitWhileParked(Processor& p);
  // Sleeps while the processor is blocked or halted: in the deterministic
  // mode by letting the others run, in the threaded mode on its wait.
  void Sleep(Processor& p);
  // Deterministic mode: lets the scheduler run others, then honours INIT and
  // the end of the run.
  void YieldToOthers(Processor& p);
  RunResult RunDeterministic();
  RunResult RunThreaded();
  void RunOnPoolThread(Context* context);
  // Threaded mode: a processor that answers late starts when the deterministic
  // scheduler would run it, once no other processor that can run is behind
  // its clock; it waits in host time, never in virtual time.
  void AwaitVirtualStart(Processor& p);
  // Threaded mode: whether a delay that ends at `ps` waits for `q`: it runs,
  // or INIT is on its way to its thread (a start-up IPI may follow, which the
  // deterministic mode would start at once), or it answers late and is due
  // to start by then.
  bool DelayWaitsFor(const Processor& q, uint64_t ps) const;

  MachineConfig config_;
  std::vector<std::unique_ptr<Processor>> processors_;
  std::vector<std::unique_ptr<Sched>> sched_;
  std::atomic<int> bspIndex_{0};  // changed by a role exchange, under lock_
  LowMemory lowMemory_;
  WakeLog wakeLog_;  // under lock_
  std::unique_ptr<IoBus> bus_;
  std::unique_ptr<BoardDevices> devices_;
  uint64_t pageTableRoot_ = 0;

  // The simulation's own bookkeeping; in the threaded mode under lock_.
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<uint64_t, std::unique_ptr<Context>> contexts_;  // by id
  std::vector<Context*> foreground_;
  std::vector<Context*> pendingStart_;
  // Threaded mode: contexts started under the lock, not yet on a thread,
  // with the processor each was started for. A processor's next context
  // waits until its previous one has left its thread.
  std::vector<std::pair<Context*, int>> accepted_;
  std::map<uint64_t, NativeInvoker> natives_;
  std::vector<InterruptDelivery> deliveries_;    // under lock_
  std::map<uint64_t, uint64_t> exchangeWishes_;  // context id -> context id it takes over
  std::mt19937_64 rng_;
  uint64_t nextContextId_ = 1;
  uint64_t lastRunClock_ = 0;
  std::atomic<bool> stopRequested_{false};
  std::atomic<int> blockedCount_{0};
  bool running_ = false;
  RunResult result_;
  std::mutex traceLock_;
  std::mutex deviceLock_;
  // Threaded mode: a real synchronisation from every context's end to the
  // end of the run, so that what the run left behind may be read after it.
  std::mutex endOfRun_;  // devices keep no locks: accesses are serialised here
  std::atomic<bool> stopPending_{false};
  RunEnd pendingEnd_ = RunEnd::kCompleted;
  std::string pendingDetail_;
  std::optional<uint32_t> pendingCode_;
  std::vector<std::string> trace_;
  std::unique_ptr<ThreadPool> pool_;
  SeamHook seamHook_;
  bool inSeamHook_ = false;  // touched by the BSP-role processor only
};

}  // namespace sim
