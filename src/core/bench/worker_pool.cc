#include "core/bench/worker_pool.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace avalanche {

#if defined(__linux__)
// While a run goes on, every one of its threads on a processor of its own.
// Left to itself, the scheduler here was seen to wake a helper onto a
// processor that another thread of the run already kept busy, with others
// idle, and to leave the two sharing it for milliseconds. Nothing is pinned
// for a run on the calling thread alone, nor when a run has more threads than
// the process has processors.
class WorkerPool::Placement {
 public:
  Placement(std::vector<std::jthread>& threads, size_t helpers) {
    if (helpers == 0 || sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;
    const int current = sched_getcpu();
    if (current < 0) return;
    const auto here = static_cast<size_t>(current);
    if (here >= CPU_SETSIZE || !CPU_ISSET(here, &allowed_)) return;
    std::vector<size_t> others;
    for (size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (cpu != here && CPU_ISSET(cpu, &allowed_)) others.push_back(cpu);
    }
    if (others.size() < helpers) return;
    for (size_t i = 0; i < helpers; ++i) {
      const pthread_t thread = threads[i].native_handle();
      if (Pin(thread, others[i])) pinned_.push_back(thread);
    }
    if (Pin(pthread_self(), here)) pinned_.push_back(pthread_self());
  }
  Placement(const Placement&) = delete;
  Placement& operator=(const Placement&) = delete;

  // Afterwards every thread may run anywhere it could before.
  ~Placement() {
    for (const pthread_t thread : pinned_)
      pthread_setaffinity_np(thread, sizeof allowed_, &allowed_);
  }

 private:
  static bool Pin(pthread_t thread, size_t cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return pthread_setaffinity_np(thread, sizeof one, &one) == 0;
  }

  cpu_set_t allowed_{};
  std::vector<pthread_t> pinned_;
};
#else
class WorkerPool::Placement {
 public:
  Placement(std::vector<std::jthread>&, size_t) {}
};
#endif

WorkerPool& WorkerPool::Shared() {
  // Never destroyed: its threads end with the process. Ending them one by
  // one at exit took a run of all cores here about as long again as a
  // short counting (each thread's stack is unmapped on every processor).
  static WorkerPool* const pool = new WorkerPool;
  return *pool;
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
  }
  // Before the run is published: a thread made just now takes it without
  // waiting to be woken.
  const Placement placement(threads_, helpers);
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
