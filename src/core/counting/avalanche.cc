#include "core/counting/avalanche.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/common/checked.h"
#include "core/common/memory_room.h"
#include "core/common/platform_barrier.h"
#include "core/common/worker_pool.h"
#include "core/counting/bits.h"

namespace avalanche {

size_t CounterMatrix::Index(int32_t row, int32_t column) {
  RangeChecked(row, 0, kLastRow);
  RangeChecked(column, 1, kLastColumn);
  return static_cast<size_t>(row) * kLastColumn + static_cast<size_t>(column - 1);
}

void CounterMatrix::Increment(int32_t row, int32_t column) {
  int32_t& cell = cells_[Index(row, column)];
  cell = CheckedAdd(cell, 1);
  rows_in_use_ = std::max(rows_in_use_, row + 1);
}

CounterMatrix::CounterMatrix() : cells_(kCells) {}

CounterMatrix::CounterMatrix(const CounterMatrix& other) : CounterMatrix() {
  *this = other;
}

CounterMatrix& CounterMatrix::operator=(const CounterMatrix& other) {
  if (this == &other) return *this;
  if (cells_.size() == 0) *this = CounterMatrix();
  ClearFrom(other.rows_in_use_);
  std::copy_n(other.cells_.data(), static_cast<size_t>(other.rows_in_use_) * kLastColumn,
              cells_.data());
  rows_in_use_ = other.rows_in_use_;
  return *this;
}

bool operator==(const CounterMatrix& a, const CounterMatrix& b) {
  return std::equal(a.cells_.data(), a.cells_.data() + CounterMatrix::kCells, b.cells_.data());
}

void CounterMatrix::ClearFrom(int32_t row) {
  RangeChecked(row, 0, kLastRow + 1);
  if (row >= rows_in_use_) return;
  std::fill(cells_.data() + static_cast<size_t>(row) * kLastColumn,
            cells_.data() + static_cast<size_t>(rows_in_use_) * kLastColumn, 0);
  rows_in_use_ = row;
}

namespace {

// Address space a counting needs for a moment beyond what it keeps: an
// array of 2 MiB pages maps one page more while it is made (see
// ZeroedBytes), and the allocator rounds its blocks up.
constexpr uint64_t kPassingBytes = uint64_t{4} << 20;

// Sizes bic (when set) for params' columns and compared bits, all zero.
// NotEnoughMemoryError, bic left empty, when there is no room for them.
void ResetBic(const RunSettings& params, BicCounts* bic) {
  if (bic == nullptr) return;
  const int32_t columns = std::clamp(params.BlockBits + params.KeyBits, 1, 1024);
  const int32_t compared_bits = std::clamp(ComparedBits(params), 0, 512);
  // The old counts go first, so that their room counts as room.
  *bic = BicCounts();
  const uint64_t bytes = BicCounts::Bytes(columns, compared_bits);
  RequireMemory({bytes, bytes + kPassingBytes}, CurrentMemoryUse(), CurrentMemoryLimits());
  bic->Reset(columns, compared_bits);
}

// Copies `bytes` bytes of set from `offset` into the start of buffer.
void CopyUnit(const std::vector<uint8_t>& set, int32_t offset, int32_t bytes, TWorkBuf& buffer) {
  if (offset < 0 || bytes < 0 || bytes > static_cast<int32_t>(buffer.size()) ||
      static_cast<size_t>(offset) + static_cast<size_t>(bytes) > set.size()) {
    throw RangeError();
  }
  std::copy_n(set.begin() + offset, bytes, buffer.begin());
}

}  // namespace

void CountTrial(const TWorkBuf& reference, const TWorkBuf& trial, int32_t block_bits,
                int32_t column, AvalancheCounts& counts, BicCounts* bic) {
  const int32_t whole_bytes = block_bits / 8;
  if (bic != nullptr) {
    const int32_t n = 8 * whole_bytes;
    const auto changed = [&](int32_t bit) {
      const auto byte = static_cast<size_t>(bit / 8);
      const uint8_t mask = BitMask[static_cast<size_t>(bit % 8)];
      return (reference[byte] & mask) != (trial[byte] & mask);
    };
    const std::span<uint32_t> pairs = bic->Column(column - 1);
    size_t index = 0;
    for (int32_t j = 0; j < n; ++j) {
      const bool first = changed(j);
      for (int32_t k = j + 1; k < n; ++k, ++index) {
        // No count passes its row's flip count, which fails first.
        if (first && changed(k)) ++pairs[index];
      }
    }
  }
  for (int32_t p = 0; p < whole_bytes; ++p) {
    const auto byte = static_cast<size_t>(p);
    for (int32_t l = 1; l <= 8; ++l) {
      const uint8_t mask = BitMask[static_cast<size_t>(l - 1)];
      if ((reference[byte] & mask) != (trial[byte] & mask)) {
        counts.FlipCounts.Increment(CheckedAdd(CheckedMul(p, 8), l), column);
      }
    }
  }
  counts.DistCounts.Increment(HammingDistance(reference, trial, block_bits), column);
}

namespace {

// The leading units of a set that CopyUnit takes, and what it raises for
// the first one it does not (null when it takes all `count`).
struct UsableUnits {
  int32_t count;
  std::exception_ptr failure;
};

UsableUnits FindUsableUnits(const std::vector<uint8_t>& set, int32_t count, int32_t bytes) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  const int64_t by_size = static_cast<int64_t>(set.size() / static_cast<size_t>(bytes));
  const int64_t by_offset = kMax / bytes + 1;  // units whose offset (i - 1) * bytes fits
  const int64_t usable = std::min({int64_t{count}, by_size, by_offset});
  if (usable == count) return {count, nullptr};
  const auto failure = usable * bytes > kMax ? std::make_exception_ptr(IntOverflowError())
                                             : std::make_exception_ptr(RangeError());
  return {static_cast<int32_t>(usable), failure};
}

// The pairs the plain order counts before its first failure are always the
// first `blocks` blocks with the first `keys` keys: a key that cannot be
// copied fails within block 1, a block that cannot be copied fails before its
// keys. Either way they are the first blocks * keys places of the pair order
// (one block when keys fall short), so a place p is block p / KeyCount, key
// p % KeyCount. Of params' pairs (FirstPair up to its end) the range counts
// `count` from `first`; `after` is the failure the plain order meets past
// them, null when it meets none within params' pairs.
// The end of params' pairs; RangeError unless FirstPair .. EndPair lies
// within the pairs of the sets' counts.
int64_t CheckedEndPair(const RunSettings& params) {
  const int64_t end = EndPairOf(params);
  if (params.FirstPair < 0 || end < params.FirstPair ||
      end > int64_t{params.BlockCount} * params.KeyCount) {
    throw RangeError();
  }
  return end;
}

struct PairRange {
  int64_t first;
  int64_t count;
  std::exception_ptr after;
};

PairRange FindPairRange(const RunSettings& params, const InputSets& sets) {
  const int64_t first = params.FirstPair;
  const int64_t end = CheckedEndPair(params);
  const auto within = [&](int64_t held, std::exception_ptr failure) {
    if (held >= end) return PairRange{first, end - first, nullptr};
    return PairRange{first, std::max<int64_t>(held - first, 0), std::move(failure)};
  };
  const UsableUnits blocks = FindUsableUnits(sets.Blocks, params.BlockCount, params.BlockBytes);
  if (blocks.count == 0) return within(0, blocks.failure);
  const UsableUnits keys = FindUsableUnits(sets.Keys, params.KeyCount, params.KeyBytes);
  if (keys.failure) return within(keys.count, keys.failure);
  return within(int64_t{blocks.count} * params.KeyCount, blocks.failure);
}

// What the workers of one counting share.
class SharedRun {
 public:
  SharedRun(int64_t total, int64_t chunk, int64_t workers)
      : total_(total), chunk_(chunk), workers_(workers), stop_at_(total) {}

  int64_t Total() const { return total_; }
  int64_t Done() const { return done_.load(std::memory_order_relaxed); }

  // The next chunk of pairs, [first, end); empty when none is left. Towards
  // the end the chunks shrink, down to one pair, so that the workers finish
  // close together however fast each of them is.
  std::pair<int64_t, int64_t> NextChunk() {
    int64_t first = next_.load(std::memory_order_relaxed);
    for (;;) {
      if (first >= total_) return {total_, total_};
      const int64_t size = std::clamp<int64_t>((total_ - first) / (2 * workers_), 1, chunk_);
      if (next_.compare_exchange_weak(first, first + size, std::memory_order_relaxed)) {
        return {first, first + size};
      }
    }
  }

  // Pairs from here on are not to be counted any more.
  int64_t StopAt() const { return stop_at_.load(std::memory_order_relaxed); }

  void AddDone(int64_t pairs) { done_.fetch_add(pairs, std::memory_order_relaxed); }

  // Records a failure at `pair`; the one at the earliest pair is kept, and
  // no pair after it is counted any more (the pairs before it still are, so
  // an earlier failure still shows).
  void Fail(int64_t pair, std::exception_ptr failure) {
    const std::lock_guard lock(mutex_);
    if (pair < failed_at_) {
      failed_at_ = pair;
      failure_ = std::move(failure);
    }
    int64_t stop = stop_at_.load(std::memory_order_relaxed);
    while (pair < stop && !stop_at_.compare_exchange_weak(stop, pair, std::memory_order_relaxed)) {
    }
  }

  std::exception_ptr Failure() {
    const std::lock_guard lock(mutex_);
    return failure_;
  }

  void WorkerFinished() {
    {
      const std::lock_guard lock(mutex_);
      ++finished_;
    }
    finished_changed_.notify_all();
  }

  // Waits until `workers` workers have finished or `timeout` has passed;
  // true when they have finished.
  bool WaitForWorkers(size_t workers, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return finished_changed_.wait_for(lock, timeout, [&] { return finished_ >= workers; });
  }

 private:
  const int64_t total_;
  const int64_t chunk_;
  const int64_t workers_;
  std::atomic<int64_t> next_{0};
  std::atomic<int64_t> done_{0};
  // Read at every pair: a cache line apart from the counters written at
  // every chunk.
  alignas(64) std::atomic<int64_t> stop_at_;
  std::mutex mutex_;
  std::condition_variable finished_changed_;
  size_t finished_ = 0;
  int64_t failed_at_ = std::numeric_limits<int64_t>::max();
  std::exception_ptr failure_;
};

// A counting of one round count is a sweep of one: its counter counts into
// the first set of column counters.
class OneRoundCount final : public RoundsPairCounter {
 public:
  explicit OneRoundCount(std::unique_ptr<PairCounter> counter) : counter_(std::move(counter)) {}
  void CountPair(const uint8_t* block, const uint8_t* key,
                 std::span<ColumnCounters* const> counters) override {
    counter_->CountPair(block, key, *counters[0]);
  }
  size_t HeldBytes() const override { return counter_->HeldBytes(); }
  bool TakesPairsByKey() const override { return counter_->TakesPairsByKey(); }

 private:
  std::unique_ptr<PairCounter> counter_;
};

using CounterFactory = std::function<std::unique_ptr<RoundsPairCounter>()>;

CounterFactory OneRoundCountFactory(std::function<std::unique_ptr<PairCounter>()> make) {
  return [make = std::move(make)]() -> std::unique_ptr<RoundsPairCounter> {
    return std::make_unique<OneRoundCount>(make());
  };
}

// The part of a counting the workers need: the totals of each round count.
struct RunSetup {
  const RunSettings& params;
  const InputSets& sets;
  const PairRange& range;
  Isa isa;
  std::span<const std::unique_ptr<ColumnTotals>> totals;
};

// The column counters of one worker, one set per round count: made by the
// calling thread empty, filled by the worker (see ColumnCounters).
struct WorkerCounters {
  explicit WorkerCounters(size_t round_counts) : slots(round_counts), counters(round_counts) {}
  std::vector<std::optional<ColumnCounters>> slots;
  std::vector<ColumnCounters*> counters;
};

// One worker: counts chunks of pairs with counter into byte counters of its
// own until none is left, then flushes them into the totals. between_chunks
// runs after each chunk. bic goes with the first round count's counters.
void Work(const RunSetup& setup, SharedRun& run, RoundsPairCounter& counter, BicCounter* bic,
          WorkerCounters& own, const std::function<void()>& between_chunks) {
  int64_t pair = run.Total();
  try {
    const RunSettings& params = setup.params;
    for (size_t i = 0; i < own.slots.size(); ++i) {
      own.counters[i] = &own.slots[i].emplace(*setup.totals[i], setup.isa, i == 0 ? bic : nullptr);
    }
    const std::span<ColumnCounters* const> counters(own.counters);
    const auto keys = static_cast<int64_t>(params.KeyCount);
    const int64_t offset = setup.range.first;
    const auto count = [&](int64_t at) {
      const int64_t place = offset + at;
      const auto block = static_cast<size_t>(place / keys) * static_cast<size_t>(params.BlockBytes);
      const auto key = static_cast<size_t>(place % keys) * static_cast<size_t>(params.KeyBytes);
      counter.CountPair(&setup.sets.Blocks[block], &setup.sets.Keys[key], counters);
    };
    const bool by_key = counter.TakesPairsByKey() && keys > 1;
    for (auto [first, end] = run.NextChunk(); first < end; std::tie(first, end) = run.NextChunk()) {
      int64_t counted = 0;
      if (by_key) {
        // Pairs first + k, first + k + keys, ... share one key.
        const int64_t key_runs = std::min(keys, end - first);
        for (int64_t k = 0; k < key_runs; ++k) {
          for (pair = first + k; pair < end && pair < run.StopAt(); pair += keys, ++counted) {
            count(pair);
          }
        }
      } else {
        for (pair = first; pair < end && pair < run.StopAt(); ++pair, ++counted) count(pair);
      }
      run.AddDone(counted);
      if (counted < end - first) break;
      if (between_chunks) between_chunks();
    }
    pair = run.Total();
    for (ColumnCounters* c : counters) c->Flush();
  } catch (...) {
    run.Fail(pair, std::current_exception());
  }
  run.WorkerFinished();
}

// Writes the totals into the matrices, split over the workers by rows. Made
// by the calling thread before the workers start: it clears the rows past
// the compared bits (which stay zero) and takes the rows to be written, so
// that the workers only write into them.
class Merge {
 public:
  Merge(const ColumnTotals& totals, size_t workers, AvalancheCounts& counts)
      : totals_(totals), workers_(workers) {
    const int32_t rows = totals.ComparedBits() + 1;
    counts.FlipCounts.ClearFrom(rows);
    counts.DistCounts.ClearFrom(rows);
    for (int32_t row = 0; row < rows; ++row) {
      flip_rows_.push_back(counts.FlipCounts.Row(row));
      distance_rows_.push_back(counts.DistCounts.Row(row));
    }
  }

  // Writes into one counter of every page of the rows (a row is 4 KiB), so
  // that one thread faults them in, early. The workers writing them at once
  // at the merge each had a 2 MiB page zeroed for the same place, of which
  // the system kept one: 3% of the processor time of a 1-round Serpent run
  // on 15 cores.
  void FaultIn() const {
    for (size_t row = 0; row < flip_rows_.size(); ++row) {
      flip_rows_[row][0] = 0;
      distance_rows_[row][0] = 0;
    }
  }

  // Worker w writes every counter of its share of the rows, zeros outside
  // the counted columns.
  void WriteRows(size_t w) const {
    const int32_t columns = totals_.Columns();
    for (size_t row = Share(w); row < Share(w + 1); ++row) {
      const std::span<int32_t> flips = flip_rows_[row];
      const std::span<int32_t> distances = distance_rows_[row];
      std::fill(flips.begin(), flips.end(), 0);
      std::fill(distances.begin(), distances.end(), 0);
      const auto r = static_cast<int32_t>(row);
      for (int32_t c = 0; c < columns; ++c) {
        const auto column = static_cast<size_t>(c);
        if (r > 0) flips[column] = static_cast<int32_t>(totals_.Flips(c, r - 1));
        distances[column] = static_cast<int32_t>(totals_.Distances(c, r));
      }
    }
  }

 private:
  // The first row of share w.
  size_t Share(size_t w) const { return w * flip_rows_.size() / workers_; }

  const ColumnTotals& totals_;
  size_t workers_;
  std::vector<std::span<int32_t>> flip_rows_;
  std::vector<std::span<int32_t>> distance_rows_;
};

// The workers for `encryptions` encryptions when `asked` were asked for:
// that many, or when none was asked for one per core, but then no more than
// one per kEncryptionsPerWorker: waking a thread (and making it, the first
// time) takes about as long as a few thousand encryptions, so for fewer a
// thread more only slows a run down.
int64_t WorkerThreads(int32_t asked, int64_t encryptions) {
  if (asked > 0) return std::min(asked, 1024);
  constexpr int64_t kEncryptionsPerWorker = int64_t{1} << 13;
  return std::clamp<int64_t>(encryptions / kEncryptionsPerWorker, 1,
                             WorkerPool::UsableProcessors());
}

// How the pairs of a counting are spread: `total` pairs over `workers`
// threads, handed out at most `chunk` at a time.
struct PairPlan {
  int64_t total;
  int64_t chunk;
  size_t workers;
};

// The bytes one worker of a counting of params holds on its own at most: its
// byte counters (a set per round count), with bic the buffer of its BIC
// counts, and what its pair counter holds.
size_t WorkerBytes(const RunSettings& params, size_t round_counts, bool bic, size_t counter_bytes) {
  const int32_t columns = params.BlockBits + params.KeyBits;
  const int32_t compared_bits = ComparedBits(params);
  size_t bytes = round_counts * ColumnTotals::WorkerBytes(columns, compared_bits) + counter_bytes;
  if (bic) bytes += BicCounter::MostBytes(columns, compared_bits);
  return bytes;
}

// Chunks short enough for the threads to share the work evenly and for the
// progress to move, long enough to cost nothing to hand out; no more
// workers than kWorkersMemory holds at worker_bytes each (but one per
// processor).
PairPlan PlanPairs(const RunSettings& params, const PairRange& range, int32_t threads_asked,
                   size_t worker_bytes) {
  const int64_t total = range.count;
  if (total == 0) return {0, 0, 0};
  const int64_t encryptions_per_pair = int64_t{params.BlockBits} + params.KeyBits + 2;
  const int64_t by_memory =
      std::max(WorkerPool::UsableProcessors(),
               static_cast<int64_t>(kWorkersMemory / std::max<size_t>(worker_bytes, 1)));
  const int64_t threads =
      std::min(WorkerThreads(threads_asked, total * encryptions_per_pair), by_memory);
  const int64_t longest = std::max<int64_t>(1, (int64_t{1} << 18) / encryptions_per_pair);
  const int64_t chunk = std::clamp<int64_t>(total / (threads * 16), 1, longest);
  const auto workers = static_cast<size_t>(std::min<int64_t>(threads, (total + chunk - 1) / chunk));
  return {total, chunk, workers};
}

// What a counting on `workers` workers maps and writes beside what the
// process holds already: the totals (a set per round count), each worker's
// own bytes, the stacks of the threads that the pool has yet to make,
// kPassingBytes, and (mapped already, but not yet written) bic's counts.
MemoryAmount CountingNeed(const RunSettings& params, size_t round_counts, const BicCounts* bic,
                          size_t workers, size_t worker_bytes) {
  const uint64_t totals =
      round_counts *
      ColumnTotals::TotalsBytes(params.BlockBits + params.KeyBits, ComparedBits(params));
  const uint64_t own = uint64_t{workers} * worker_bytes;
  const size_t threads = WorkerPool::Shared().Threads();
  const uint64_t stacks =
      workers - 1 > threads ? uint64_t{workers - 1 - threads} * WorkerPool::ThreadStackBytes() : 0;
  const uint64_t pair_counts =
      bic == nullptr ? 0 : BicCounts::Bytes(bic->Columns(), bic->ComparedBits());
  return {totals + own + pair_counts, totals + own + stacks + kPassingBytes};
}

// The plan with no more workers than the room left holds, at least one.
// NotEnoughMemoryError when not even one worker fits.
PairPlan WithinRoom(PairPlan plan, const RunSettings& params, size_t round_counts,
                    const BicCounts* bic, size_t worker_bytes) {
  const MemoryUse use = CurrentMemoryUse();
  const MemoryLimits limits = CurrentMemoryLimits();
  const MemoryAmount room = RoomLeft(use, limits);
  const auto fits = [&](size_t workers) {
    const MemoryAmount need = CountingNeed(params, round_counts, bic, workers, worker_bytes);
    return need.resident <= room.resident && need.mapped <= room.mapped;
  };
  while (plan.workers > 1 && !fits(plan.workers)) --plan.workers;
  RequireMemory(CountingNeed(params, round_counts, bic, plan.workers, worker_bytes), use, limits);
  return plan;
}

// Clears the counts a counting leaves before Keep (and the BIC counts once
// the workers may have written them: until then they hold the zeros of
// their fresh pages, which clearing would only fault in), so that a failed
// counting never leaves a part of its counts behind.
class ClearUnlessKept {
 public:
  explicit ClearUnlessKept(AvalancheCounts& counts) : counts_(counts) {}
  ClearUnlessKept(const ClearUnlessKept&) = delete;
  ClearUnlessKept& operator=(const ClearUnlessKept&) = delete;
  ~ClearUnlessKept() {
    if (kept_) return;
    counts_.Clear();
    if (bic_ != nullptr) bic_->Clear();
  }
  void WrittenFromHere(BicCounts* bic) { bic_ = bic; }
  void Keep() { kept_ = true; }

 private:
  AvalancheCounts& counts_;
  BicCounts* bic_ = nullptr;
  bool kept_ = false;
};

using RoundTotals = std::vector<std::unique_ptr<ColumnTotals>>;

void DoSideWork(const CollectOptions& options) {
  if (options.side_work) options.side_work();
}

// Counts the pairs of range (at least one) on as many workers as
// options.threads asks and their memory allows, for round_counts round
// counts at once (the counters make_counter makes count them all), and
// passes on the first failure of a worker or of options.progress. One round
// count's totals the workers merge into counts, which the merge writes
// whole; those of more are returned. After a failure counts is cleared.
RoundTotals RunPairs(const RunSettings& params, const InputSets& sets, const PairRange& range,
                     size_t round_counts, const CounterFactory& make_counter,
                     const CollectOptions& options, AvalancheCounts& counts) {
  ClearUnlessKept cleared(counts);
  std::vector<std::unique_ptr<RoundsPairCounter>> pair_counters;
  pair_counters.push_back(make_counter());
  const size_t worker_bytes =
      WorkerBytes(params, round_counts, options.bic != nullptr, pair_counters[0]->HeldBytes());
  const PairPlan plan = WithinRoom(PlanPairs(params, range, options.threads, worker_bytes), params,
                                   round_counts, options.bic, worker_bytes);
  const int64_t total = plan.total;
  const size_t workers = plan.workers;
  SharedRun run(total, plan.chunk, static_cast<int64_t>(workers));
  // Everything the workers need is made here, so that they allocate
  // nothing: a thread's first allocation maps a heap of its own, and
  // mapping memory takes a lock of the whole process.
  RoundTotals totals;
  for (size_t i = 0; i < round_counts; ++i) {
    totals.push_back(std::make_unique<ColumnTotals>(
        params.BlockBits + params.KeyBits, ComparedBits(params), static_cast<int32_t>(workers)));
  }
  std::vector<WorkerCounters> worker_counters;
  worker_counters.reserve(workers);
  for (size_t w = 0; w < workers; ++w) worker_counters.emplace_back(round_counts);
  for (size_t w = 1; w < workers; ++w) pair_counters.push_back(make_counter());
  const Isa isa = options.use_simd ? BestIsa() : Isa::kPortable;
  std::optional<BicTotals> bic_totals;
  std::vector<std::unique_ptr<BicCounter>> bic_counters;
  if (options.bic != nullptr) {
    bic_totals.emplace(*options.bic);
    // The chunks go to whichever worker asks first, so a worker may count
    // more than its share; it then flushes more often.
    const auto share = static_cast<int64_t>((static_cast<size_t>(total) + workers - 1) / workers);
    for (size_t w = 0; w < workers; ++w)
      bic_counters.push_back(std::make_unique<BicCounter>(*bic_totals, isa, share));
  }
  const auto bic_of = [&](size_t w) {
    return bic_counters.empty() ? nullptr : bic_counters[w].get();
  };
  // More round counts than one are merged by the caller, one at a time.
  std::optional<Merge> merging;
  if (round_counts == 1) merging.emplace(*totals[0], workers, counts);
  const RunSetup setup{params, sets, range, isa, totals};
  auto last_report = std::chrono::steady_clock::now();
  const std::function<void()> report = [&] {
    if (!options.progress) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_report < options.progress_interval) return;
    last_report = now;
    try {
      options.progress(run.Done(), total);
    } catch (...) {
      run.Fail(-1, std::current_exception());
    }
  };
  // Once every worker has flushed, every worker writes its share.
  platform::Barrier step(static_cast<std::ptrdiff_t>(workers));
  const auto merge = [&](size_t w) {
    step.arrive_and_wait();
    if (merging && !run.Failure()) merging->WriteRows(w);
  };
  // The pool makes the threads it lacks before any of them counts: a new
  // thread's stack is mapped under the process's memory map lock, which the
  // page faults of threads already counting would keep taking from under it.
  // When it cannot make them, nothing has been counted.
  cleared.WrittenFromHere(options.bic);
  WorkerPool::Shared().Run(workers - 1, [&](size_t w) {
    if (w == 0) {
      // The others count meanwhile, and take over the chunks it would count.
      if (merging) merging->FaultIn();
      if (options.side_work) {
        try {
          options.side_work();
        } catch (...) {
          run.Fail(-1, std::current_exception());
        }
      }
      Work(setup, run, *pair_counters[0], bic_of(0), worker_counters[0], report);
      while (!run.WaitForWorkers(workers, options.progress_interval)) report();
    } else {
      Work(setup, run, *pair_counters[w], bic_of(w), worker_counters[w], nullptr);
    }
    merge(w);
  });
  if (const std::exception_ptr failure = run.Failure()) std::rethrow_exception(failure);
  // The last report can fail too, and then leaves no counts either.
  if (options.progress) options.progress(total, total);
  cleared.Keep();
  if (round_counts == 1) return {};
  return totals;
}

// Counts the pairs of range into counts (see RunPairs) and then passes on
// range.after, the failure the plain order meets past them.
void CountPairs(const RunSettings& params, const InputSets& sets, const PairRange& range,
                const CounterFactory& make_counter, const CollectOptions& options,
                AvalancheCounts& counts) {
  if (range.count == 0) {
    DoSideWork(options);
    counts.Clear();
  } else {
    RunPairs(params, sets, range, 1, make_counter, options, counts);
  }
  if (range.after) std::rethrow_exception(range.after);
}

// Writes totals into counts as the workers' merge does.
void MergeTotals(const ColumnTotals& totals, AvalancheCounts& counts) {
  Merge(totals, 1, counts).WriteRows(0);
}

bool InList(Primitive primitive) {
  const int index = static_cast<int>(primitive);
  return index >= -1 && index < PrimitiveCount();
}

}  // namespace

std::unique_ptr<PairCounter> CounterSource::MakeCounter(const RunSettings& params, Isa isa) const {
  if (primitive_) return MakePairCounter(params, *primitive_, isa);
  if (encrypt_) return MakePairCounter(params, encrypt_);
  return make_counter_(params);
}

void CollectAvalanche(const RunSettings& params, const InputSets& sets, const CounterSource& source,
                      AvalancheCounts& counts, const CollectOptions& options) {
  const std::optional<Primitive>& primitive = source.BuiltIn();
  if (primitive && (!PairCountingSupports(params) || !InList(*primitive))) {
    DoSideWork(options);
    CollectAvalancheOneByOne(params, sets, *primitive, counts, options.bic);
    return;
  }
  ResetBic(params, options.bic);
  if (params.BlockCount < 1 || params.KeyCount < 1) {
    DoSideWork(options);
    counts.Clear();
    return;
  }
  if (!PairCountingSupports(params)) {
    counts.Clear();
    throw RangeError();
  }
  const Isa isa = options.use_simd ? BestIsa() : Isa::kPortable;
  CountPairs(params, sets, FindPairRange(params, sets),
             OneRoundCountFactory([&] { return source.MakeCounter(params, isa); }), options,
             counts);
}

void CollectAvalancheRounds(const RunSettings& params, const InputSets& sets, int32_t round_counts,
                            const RoundsCounterFactory& make_counter, AvalancheCounts& counts,
                            const CollectOptions& options,
                            const std::function<void(int32_t)>& each_count) {
  RangeChecked(round_counts, 1, 256);
  if (options.bic != nullptr || !PairCountingSupports(params)) throw RangeError();
  const auto at_every_count = [&] {
    for (int32_t i = 0; i < round_counts; ++i) each_count(i);
  };
  if (params.BlockCount < 1 || params.KeyCount < 1) {
    DoSideWork(options);
    counts.Clear();
    return at_every_count();
  }
  const PairRange range = FindPairRange(params, sets);
  if (range.count == 0) {
    DoSideWork(options);
    counts.Clear();
    if (range.after) std::rethrow_exception(range.after);
    return at_every_count();
  }
  const RoundTotals totals = RunPairs(params, sets, range, static_cast<size_t>(round_counts),
                                      make_counter, options, counts);
  // The first round count is the one a counting of each in turn would have
  // met the failure in, with the pairs before it counted.
  if (range.after) {
    MergeTotals(*totals[0], counts);
    std::rethrow_exception(range.after);
  }
  for (int32_t i = 0; i < round_counts; ++i) {
    MergeTotals(*totals[static_cast<size_t>(i)], counts);
    each_count(i);
  }
}

void CollectAvalancheOneByOne(const RunSettings& params, const InputSets& sets, Primitive primitive,
                              AvalancheCounts& counts, BicCounts* bic) {
  counts.Clear();
  ResetBic(params, bic);
  if (params.BlockCount < 1 || params.KeyCount < 1) return;
  const auto rounds = static_cast<uint8_t>(RangeChecked(params.Rounds, 0, 255));
  const int32_t block_bits = params.BlockBits;
  const int32_t key_bits = params.KeyBits;

  // Zero-initialised once: the copies below only write the first BlockBytes
  // (KeyBytes) bytes, and no encryption writes into these two.
  TWorkBuf block{};
  TWorkBuf key{};
  const int64_t end = CheckedEndPair(params);
  for (int64_t place = params.FirstPair; place < end; ++place) {
    const auto i = static_cast<int32_t>(place / params.KeyCount + 1);
    const auto j = static_cast<int32_t>(place % params.KeyCount + 1);
    if (j == 1 || place == params.FirstPair) {
      CopyUnit(sets.Blocks, CheckedMul(i - 1, params.BlockBytes), params.BlockBytes, block);
    }
    CopyUnit(sets.Keys, CheckedMul(j - 1, params.KeyBytes), params.KeyBytes, key);

    TWorkBuf reference = block;
    EncryptBlock(primitive, reference, key, rounds);
    for (int32_t k = 1; k <= block_bits; ++k) {
      TWorkBuf trial = block;
      FlipBit(trial, k);
      EncryptBlock(primitive, trial, key, rounds);
      CountTrial(reference, trial, block_bits, k, counts, bic);
    }

    reference = block;
    EncryptBlock(primitive, reference, key, rounds);
    for (int32_t k = 1; k <= key_bits; ++k) {
      TWorkBuf flipped_key = key;
      FlipBit(flipped_key, k);
      TWorkBuf trial = block;
      EncryptBlock(primitive, trial, flipped_key, rounds);
      CountTrial(reference, trial, block_bits, CheckedAdd(block_bits, k), counts, bic);
    }
  }
}

uint64_t RoundCountBytes(const RunSettings& params, int32_t threads) {
  const int32_t columns = std::clamp(params.BlockBits + params.KeyBits, 1, 1024);
  const int32_t compared_bits = std::clamp(ComparedBits(params), 0, 512);
  const int64_t pairs = std::max<int64_t>(EndPairOf(params) - params.FirstPair, 1);
  const auto workers =
      static_cast<uint64_t>(std::min(WorkerThreads(threads, EncryptionCount(params)), pairs));
  return ColumnTotals::TotalsBytes(columns, compared_bits) +
         workers * ColumnTotals::WorkerBytes(columns, compared_bits);
}

}  // namespace avalanche
