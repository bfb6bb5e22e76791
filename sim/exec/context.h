// Execution contexts: low-level fibers (Boost.Context fcontext), each with
// its own stack and the processor it currently runs on. A context only ever
// switches to and from its host thread's base context, at the one switch
// point inside the seam; abandoning it jumps to the base and never returns,
// so no live C++ object may stand on a context's stack at a switch point.
#pragma once

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

class Processor;

class Context {
 public:
  using Body = std::function<void()>;

  Context(uint64_t id, Processor* processor, Body body);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  uint64_t id() const { return id_; }
  // The processor it runs on; swapped by the role exchange (read by the
  // context's own thread while another thread may swap it).
  Processor* processor() const { return processor_.load(std::memory_order_relaxed); }
  void set_processor(Processor* p) { processor_.store(p, std::memory_order_relaxed); }
  bool finished() const { return finished_.load(std::memory_order_relaxed); }
  bool started() const { return fctx_ != nullptr || finished(); }

  // From the base: runs the context until its next switch point or its end.
  void Resume();
  // Threaded mode: runs the context to its end on the calling thread's own
  // stack; abandoning it jumps back here. It never suspends.
  void RunToEnd();
  // From inside the context: back to the base; returns when resumed.
  void Suspend();
  // From inside the context: back to the base for good.
  [[noreturn]] void Abandon();

  // The context running on this host thread, or null on the base.
  static Context* Current();

  // Set when the base abandons a suspended context without resuming it.
  bool abandoned = false;
  // Threaded mode, under the machine's lock: the processor whose thread
  // count this context holds (the one it started on, until a role exchange
  // moves it to the processor it then runs on).
  int countedFor = -1;

 private:
  static void Trampoline(void* transfer);
  void SwitchToBase(bool forGood);

  uint64_t id_;
  std::atomic<Processor*> processor_{nullptr};
  Body body_;
  std::vector<uint8_t> stack_;
  void* fctx_ = nullptr;      // the suspended context
  void* baseFctx_ = nullptr;  // where Suspend returns to
  void* baseFakeStack_ = nullptr;
  void* fakeStack_ = nullptr;
  void* tsanFiber_ = nullptr;
  void* baseTsanFiber_ = nullptr;
  const void* baseStackBottom_ = nullptr;
  size_t baseStackSize_ = 0;
  // Set by the context's own thread as it ends; read, in the threaded mode,
  // by other processors' threads under the machine's lock.
  std::atomic<bool> finished_{false};
  bool onThreadStack_ = false;
  sigjmp_buf threadBase_;
};

}  // namespace sim
