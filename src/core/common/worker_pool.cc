#include "core/common/worker_pool.h"

#include <algorithm>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace avalanche {

#if defined(__linux__)
// While a run goes on, every one of its threads on a processor of its own.
// Left to itself, the scheduler here was seen to wake a helper onto a
// processor that another thread of the run already kept busy, with others
// idle, and to leave the two sharing it for milliseconds. A helper stays on
// its processor from one run to the next, so that a run like the one before
// it moves nothing; the calling thread is free again when the run is over.
// Nothing is pinned for a run on the calling thread alone, nor when a run has
// more threads than the process has processors.
class WorkerPool::Placement {
 public:
  Placement(std::vector<std::jthread>& threads, std::vector<int>& helper_cpus, size_t helpers) {
    if (helpers == 0 || sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;
    const int current = sched_getcpu();
    if (current < 0 || current >= CPU_SETSIZE ||
        !CPU_ISSET(static_cast<size_t>(current), &allowed_)) {
      return;
    }
    std::vector<int> others;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (cpu != current && CPU_ISSET(static_cast<size_t>(cpu), &allowed_)) others.push_back(cpu);
    }
    if (others.size() < helpers) {
      for (size_t i = 0; i < threads.size(); ++i) {
        if (helper_cpus[i] >= 0 && SetAffinity(threads[i].native_handle(), allowed_)) {
          helper_cpus[i] = -1;
        }
      }
      return;
    }
    for (size_t i = 0; i < helpers; ++i) {
      if (helper_cpus[i] != others[i] && SetAffinity(threads[i].native_handle(), One(others[i]))) {
        helper_cpus[i] = others[i];
      }
    }
    caller_pinned_ = SetAffinity(pthread_self(), One(current));
  }
  Placement(const Placement&) = delete;
  Placement& operator=(const Placement&) = delete;

  ~Placement() {
    if (caller_pinned_) SetAffinity(pthread_self(), allowed_);
  }

 private:
  static cpu_set_t One(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<size_t>(cpu), &one);
    return one;
  }

  static bool SetAffinity(pthread_t thread, const cpu_set_t& cpus) {
    return pthread_setaffinity_np(thread, sizeof cpus, &cpus) == 0;
  }

  cpu_set_t allowed_{};
  bool caller_pinned_ = false;
};
#else
class WorkerPool::Placement {
 public:
  Placement(std::vector<std::jthread>&, std::vector<int>&, size_t) {}
};
#endif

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
    helper_cpus_.push_back(-1);
  }
  // Before the run is published: a thread made just now takes it without
  // waiting to be woken.
  const Placement placement(threads_, helper_cpus_, helpers);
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
