// Threads kept for the countings of the process. Making a thread and ending
// it again costs a short counting a good part of its time (here about 50 us
// to make each and as much to end it, one after the other), and a round
// sweep or the window runs one counting after the other; waking threads
// that wait is much cheaper.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace avalanche {

class WorkerPool {
 public:
  // The pool the countings share. Its threads end when the program does.
  static WorkerPool& Shared();

  // The processors the process may run on (fewer than the machine has under
  // taskset or a container's processor set), 1 to 1024.
  static int64_t UsableProcessors();

  // The address space each thread of the pool maps for its stack.
  static size_t ThreadStackBytes();

  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs task(1) .. task(helpers) on threads of the pool, each on a thread
  // of its own, and task(0) on the calling thread, and returns once every
  // one of them has returned. Threads are made as they are first needed;
  // when they cannot be, the exception of the failure is passed on before
  // any task has run. task must not throw. One run at a time: a run asked
  // for while another goes on waits for it. No thread is tied to a
  // processor.
  void Run(size_t helpers, const std::function<void(size_t)>& task);

  // The threads made so far: a Run of more helpers makes the rest.
  size_t Threads() const { return threads_made_.load(std::memory_order_relaxed); }

 private:
  void Serve(size_t index, size_t seen);

  std::mutex run_mutex_;  // one run at a time
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  std::vector<std::jthread> threads_;    // thread i - 1 runs task(i)
  std::atomic<size_t> threads_made_{0};  // threads_.size(), for any thread to read
  const std::function<void(size_t)>* task_ = nullptr;
  size_t helpers_ = 0;     // of the current run
  size_t generation_ = 0;  // counts the runs, so a thread takes each once
  size_t unfinished_ = 0;  // helpers of the current run still running
  bool stopping_ = false;
};

}  // namespace avalanche
