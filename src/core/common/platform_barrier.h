// A barrier for a fixed number of threads. std::barrier deadlocked under
// MinGW-w64 (libstdc++'s atomic-wait fallback on winpthreads): there a mutex
// and a condition variable do the waiting instead.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

#if !defined(_WIN32)
#include <barrier>
#endif

namespace avalanche::platform {

// Waits, like std::barrier::arrive_and_wait, until count threads have
// arrived; reusable for phase after phase.
class MutexBarrier {
 public:
  explicit MutexBarrier(std::ptrdiff_t count) : count_(count) {}

  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    const size_t phase = phase_;
    if (++arrived_ == count_) {
      arrived_ = 0;
      ++phase_;
      all_arrived_.notify_all();
      return;
    }
    all_arrived_.wait(lock, [&] { return phase_ != phase; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_arrived_;
  const std::ptrdiff_t count_;
  std::ptrdiff_t arrived_ = 0;
  size_t phase_ = 0;
};

#if defined(_WIN32)
using Barrier = MutexBarrier;
#else
using Barrier = std::barrier<>;
#endif

}  // namespace avalanche::platform
