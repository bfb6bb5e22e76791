// Fiber switching with Boost.Context's make_fcontext/jump_fcontext, with the
// AddressSanitizer and ThreadSanitizer annotations every switch needs.
#include "sim/exec/context.h"

#include <boost/context/detail/fcontext.hpp>
#include <cstdio>
#include <cstdlib>

#include "sim/exec/sanitizer.h"

namespace sim {

namespace bcd = boost::context::detail;

namespace {
constexpr size_t kStackSize = 256 * 1024;
thread_local Context* tCurrent = nullptr;
}  // namespace

Context::Context(uint64_t id, Processor* processor, Body body)
    : id_(id), processor_(processor), body_(std::move(body)), stack_(kStackSize) {
  tsanFiber_ = san::CreateTsanFiber();
}

Context::~Context() {
  // A suspended, never-finished context is abandoned: its stack is dropped
  // without unwinding (nothing on it owns resources), so make sure AddressSanitizer
  // forgets what it knew about it.
  san::Unpoison(stack_.data(), stack_.size());
  san::DestroyTsanFiber(tsanFiber_);
}

Context* Context::Current() {
  return tCurrent;
}

void Context::Trampoline(void* transferPtr) {
  // Arrives on the new stack; the transfer record names the base.
  auto* transfer = static_cast<bcd::transfer_t*>(transferPtr);
  auto* self = static_cast<Context*>(transfer->data);
  self->baseFctx_ = transfer->fctx;
  san::FinishSwitch(nullptr, &self->baseStackBottom_, &self->baseStackSize_);
  self->body_();
  self->finished_.store(true, std::memory_order_relaxed);
  self->SwitchToBase(true);
}

void Context::Resume() {
  if (finished()) return;
  if (stack_.empty()) stack_.resize(kStackSize);
  tCurrent = this;
  if (tsanFiber_ == nullptr) tsanFiber_ = san::CreateTsanFiber();
  baseTsanFiber_ = san::CurrentTsanFiber();
  san::StartSwitch(&baseFakeStack_, stack_.data(), stack_.size());
  san::SwitchTsanFiber(tsanFiber_);
  bcd::transfer_t result;
  if (fctx_ == nullptr) {
    bcd::fcontext_t fresh = bcd::make_fcontext(stack_.data() + stack_.size(), stack_.size(),
                                               [](bcd::transfer_t t) { Trampoline(&t); });
    result = bcd::jump_fcontext(fresh, this);
  } else {
    result = bcd::jump_fcontext(fctx_, this);
  }
  // Back on the base: the context suspended (or finished) and left us its handle.
  san::FinishSwitch(baseFakeStack_);
  tCurrent = nullptr;
  fctx_ = finished() ? nullptr : result.fctx;
}

void Context::RunToEnd() {
  // The stack below this frame is the thread's own, so ThreadSanitizer and
  // AddressSanitizer see an ordinary call; abandonment is a siglongjmp back
  // to this frame, which both sanitizers unwind correctly. Nothing on the
  // abandoned frames owns resources.
  tCurrent = this;
  onThreadStack_ = true;
  if (sigsetjmp(threadBase_, 0) == 0) body_();
  finished_.store(true, std::memory_order_relaxed);
  tCurrent = nullptr;
}

void Context::SwitchToBase(bool forGood) {
  san::StartSwitch(forGood ? nullptr : &fakeStack_, baseStackBottom_, baseStackSize_);
  san::SwitchTsanFiber(baseTsanFiber_);
  bcd::transfer_t back = bcd::jump_fcontext(baseFctx_, nullptr);
  // Resumed by the base.
  baseFctx_ = back.fctx;
  san::FinishSwitch(fakeStack_, &baseStackBottom_, &baseStackSize_);
}

void Context::Suspend() {
  if (onThreadStack_) {
    std::fprintf(stderr, "sim: a context of the threaded mode cannot suspend\n");
    std::abort();
  }
  SwitchToBase(false);
}

void Context::Abandon() {
  finished_.store(true, std::memory_order_relaxed);
  abandoned = true;
  if (onThreadStack_) siglongjmp(threadBase_, 1);
  SwitchToBase(true);
  std::fprintf(stderr, "sim: an abandoned context was resumed\n");
  std::abort();
}

}  // namespace sim
