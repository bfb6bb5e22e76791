// An atomic reference over the compiler's __atomic builtins. This is what the
// image's shared-memory accessors compile to: plain moves for acquire loads
// and release stores on x86-64, locked instructions for read-modify-write.
#pragma once

#include "platform/base/types.h"

namespace base {

template <typename T>
class AtomicRef {
 public:
  explicit constexpr AtomicRef(volatile T* location) : location_(location) {}

  T LoadAcquire() const { return __atomic_load_n(location_, __ATOMIC_ACQUIRE); }
  T LoadRelaxed() const { return __atomic_load_n(location_, __ATOMIC_RELAXED); }
  void StoreRelease(T value) const { __atomic_store_n(location_, value, __ATOMIC_RELEASE); }
  T Exchange(T value) const { return __atomic_exchange_n(location_, value, __ATOMIC_SEQ_CST); }
  T FetchAdd(T value) const { return __atomic_fetch_add(location_, value, __ATOMIC_SEQ_CST); }
  T FetchSub(T value) const { return __atomic_fetch_sub(location_, value, __ATOMIC_SEQ_CST); }
  bool CompareExchange(T& expected, T desired) const {
    return __atomic_compare_exchange_n(location_, &expected, desired, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
  }

 private:
  volatile T* location_;
};

}  // namespace base
