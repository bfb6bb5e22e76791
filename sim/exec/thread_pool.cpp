// A growing pool: a context that finds no idle thread gets a new one.
#include "sim/exec/thread_pool.h"

namespace sim {

ThreadPool::ThreadPool(std::function<void(Context*)> runOne) : runOne_(std::move(runOne)) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::Start(Context* context) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(context);
  // Every queued context needs a thread of its own: contexts may run forever.
  if (queue_.size() > idle_) {
    threads_.emplace_back([this] { Worker(); });
  } else {
    cv_.notify_one();
  }
}

void ThreadPool::Worker() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping
    Context* next = queue_.front();
    queue_.pop_front();
    lock.unlock();
    runOne_(next);
    lock.lock();
  }
}

}  // namespace sim
