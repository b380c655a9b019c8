#include "core/common/worker_pool.h"

#include <algorithm>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__GLIBC__)
#include <pthread.h>
#endif

namespace avalanche {

WorkerPool& WorkerPool::Shared() {
  // Never destroyed: its threads end with the process. Ending them one by
  // one at exit took a run of all cores here about as long again as a
  // short counting (each thread's stack is unmapped on every processor).
  static WorkerPool* const pool = new WorkerPool;
  return *pool;
}

int64_t WorkerPool::UsableProcessors() {
#if defined(__linux__)
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return std::clamp<int64_t>(CPU_COUNT(&allowed), 1, 1024);
  }
#endif
  return std::clamp(std::thread::hardware_concurrency(), 1U, 1024U);
}

size_t WorkerPool::ThreadStackBytes() {
#if defined(__GLIBC__)
  // What std::thread gets: the default attributes, which follow RLIMIT_STACK.
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) == 0) {
    size_t stack = 0;
    size_t guard = 0;
    const bool known = pthread_attr_getstacksize(&attributes, &stack) == 0 &&
                       pthread_attr_getguardsize(&attributes, &guard) == 0;
    pthread_attr_destroy(&attributes);
    if (known) return stack + guard;
  }
#endif
  return size_t{8} << 20;
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  threads_.clear();
}

void WorkerPool::Run(size_t helpers, const std::function<void(size_t)>& task) {
  const std::lock_guard run_lock(run_mutex_);
  while (threads_.size() < helpers) {
    // The runs so far are not the new thread's to take; generation_ only
    // changes under run_mutex_.
    const size_t index = threads_.size() + 1;
    const size_t seen = generation_;
    threads_.emplace_back([this, index, seen] { Serve(index, seen); });
    threads_made_.store(threads_.size(), std::memory_order_relaxed);
  }
  {
    const std::lock_guard lock(mutex_);
    task_ = &task;
    helpers_ = helpers;
    unfinished_ = helpers;
    ++generation_;
  }
  if (helpers > 0) work_ready_.notify_all();
  task(0);
  std::unique_lock lock(mutex_);
  work_done_.wait(lock, [this] { return unfinished_ == 0; });
  task_ = nullptr;
}

void WorkerPool::Serve(size_t index, size_t seen) {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    if (index > helpers_) continue;
    const std::function<void(size_t)>& task = *task_;
    lock.unlock();
    task(index);
    lock.lock();
    if (--unfinished_ == 0) work_done_.notify_one();
  }
}

}  // namespace avalanche
