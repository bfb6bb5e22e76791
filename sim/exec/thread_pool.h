// The threaded mode's pool of host threads. Each thread runs one context at
// a time on the context's own stack; when the context ends or is abandoned
// the thread is back on its base and takes the next one. Handing a new
// context to a thread is a real synchronisation, as a start-up IPI orders
// the sender's earlier stores before the target's first instruction.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

class Context;

class ThreadPool {
 public:
  // `ended` runs on the pool thread, on its base, after a context ended.
  explicit ThreadPool(std::function<void(Context*)> runOne);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void Start(Context* context);

 private:
  void Worker();

  std::function<void(Context*)> runOne_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Context*> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace sim
