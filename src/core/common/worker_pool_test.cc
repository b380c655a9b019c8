/*
 * Drives pools of its own, not the shared one, to check what callers of Run rely on. RunAndWatch
 * records one run in a Seen, and the first two tests compare its thread ids within a run and
 * between runs. The last test has two threads call Run on one pool and measures their overlap with
 * atomics.
 */
#include "core/common/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace avalanche {
namespace {

// What one run saw: which thread ran each task, and whether all had
// returned by the time Run did.
struct Seen {
  std::vector<std::thread::id> threads;
  bool all_returned = false;
};

Seen RunAndWatch(WorkerPool& pool, size_t helpers) {
  Seen seen;
  seen.threads.resize(helpers + 1);
  std::atomic<size_t> returned{0};
  pool.Run(helpers, [&](size_t w) {
    // The late tasks show whether Run waits for them.
    if (w % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Each task writes only its own element, sized beforehand, so the vector needs no lock.
    seen.threads[w] = std::this_thread::get_id();
    returned.fetch_add(1);
  });
  seen.all_returned = returned.load() == helpers + 1;
  return seen;
}

TEST(WorkerPoolTest, EachTaskRunsOnceOnAThreadOfItsOwnAndRunWaitsForAll) {
  WorkerPool pool;
  // Going from 6 to 3 leaves threads 4 to 6 to sit out a run; the last 6 needs them again.
  for (const size_t helpers : {size_t{0}, size_t{1}, size_t{6}, size_t{3}, size_t{6}}) {
    const Seen seen = RunAndWatch(pool, helpers);
    EXPECT_TRUE(seen.all_returned) << helpers;
    EXPECT_EQ(seen.threads[0], std::this_thread::get_id());
    EXPECT_EQ(std::set(seen.threads.begin(), seen.threads.end()).size(), helpers + 1);
  }
}

TEST(WorkerPoolTest, ThreadsAreKeptFromOneRunToTheNext) {
  WorkerPool pool;
  const Seen first = RunAndWatch(pool, 4);
  const Seen fewer = RunAndWatch(pool, 2);
  const Seen more = RunAndWatch(pool, 5);
  for (size_t w = 1; w <= 2; ++w) EXPECT_EQ(fewer.threads[w], first.threads[w]);
  for (size_t w = 1; w <= 4; ++w) EXPECT_EQ(more.threads[w], first.threads[w]);
}

TEST(WorkerPoolTest, RunsAskedForAtOnceTakeTurns) {
  WorkerPool pool;
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::atomic<int> tasks{0};
  const auto run = [&] {
    for (int i = 0; i < 20; ++i) {
      pool.Run(3, [&](size_t w) {
        // Each run has one task 0, so counting it alone counts the runs in progress.
        if (w == 0) {
          const int now = inside.fetch_add(1) + 1;
          int most = most_inside.load();
          // A failed exchange reloads most, so the loop ends once the maximum is at least now.
          while (now > most && !most_inside.compare_exchange_weak(most, now)) {
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          inside.fetch_sub(1);
        }
        tasks.fetch_add(1);
      });
    }
  };
  {
    std::jthread a(run);
    std::jthread b(run);
  }
  // Both threads were joined at the end of the block above, so the counts are final.
  EXPECT_EQ(most_inside.load(), 1);
  EXPECT_EQ(tasks.load(), 2 * 20 * 4);
}

}  // namespace
}  // namespace avalanche
