// Avalanche counting: for every (block, key) pair, one reference encryption and
// one encryption per inverted input bit, counted against the reference.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/common/zeroed_array.h"
#include "core/counting/bic_counts.h"
#include "core/counting/input_sets.h"
#include "core/counting/pair_counting.h"
#include "core/counting/run_settings.h"
#include "core/primitives/encrypt_block.h"

namespace avalanche {

// A matrix of signed 32-bit counters, rows 0..512, columns 1..1024, all zero
// when made.
class CounterMatrix {
 public:
  static constexpr int32_t kLastRow = 512;
  static constexpr int32_t kLastColumn = 1024;
  static constexpr size_t kCells = static_cast<size_t>(kLastRow + 1) * kLastColumn;

  // The cells come zeroed from the system and are not touched here (see
  // ZeroedArray). OutOfMemoryError when there is no room.
  CounterMatrix();
  CounterMatrix(const CounterMatrix& other);
  CounterMatrix& operator=(const CounterMatrix& other);
  CounterMatrix(CounterMatrix&&) noexcept = default;
  CounterMatrix& operator=(CounterMatrix&&) noexcept = default;
  ~CounterMatrix() = default;

  // RangeError for an index outside the matrix.
  int32_t At(int32_t row, int32_t column) const { return cells_[Index(row, column)]; }

  // Adds 1; RangeError outside the matrix, IntOverflowError past 2,147,483,647.
  void Increment(int32_t row, int32_t column);

  // Row `row` (RangeError outside 0..512): entry c - 1 is column c. Writes
  // through the mutable row are only to go into that row.
  std::span<int32_t> Row(int32_t row) {
    const size_t first = Index(row, 1);
    rows_in_use_ = std::max(rows_in_use_, row + 1);
    return std::span<int32_t>(cells_.data() + first, kLastColumn);
  }
  std::span<const int32_t> Row(int32_t row) const {
    return std::span<const int32_t>(cells_.data() + Index(row, 1), kLastColumn);
  }

  // Sets every counter to zero.
  void Clear() { ClearFrom(0); }

  // Sets every counter of rows `row`..512 to zero (RangeError for a row
  // outside 0..513). Only rows written since they were last cleared are
  // touched.
  void ClearFrom(int32_t row);

  friend bool operator==(const CounterMatrix& a, const CounterMatrix& b);

 private:
  static size_t Index(int32_t row, int32_t column);
  ZeroedArray<int32_t> cells_;
  int32_t rows_in_use_ = 0;  // every row from this one on is all zero
};

// FlipCounts[r, c]: pairs in which inverting input bit c changed output bit r.
// DistCounts[d, c]: pairs in which inverting input bit c changed exactly d
// output bits. Column c is block bit c for c <= BlockBits, key bit
// c - BlockBits after that. Only the whole bytes of the output block are
// compared, so rows above 8 * (BlockBits div 8) stay zero, as do row 0 of
// FlipCounts and every column above BlockBits + KeyBits.
struct AvalancheCounts {
  CounterMatrix FlipCounts;
  CounterMatrix DistCounts;

  // Sets every counter of both matrices to zero.
  void Clear() {
    FlipCounts.Clear();
    DistCounts.Clear();
  }

  friend bool operator==(const AvalancheCounts&, const AvalancheCounts&) = default;
};

// What the workers of one counting hold between them (each its byte
// counters and totals of its own, with the BIC counts their buffer, and
// what its pair counter holds) is kept within this by making fewer of them,
// but never fewer than one per processor the process may run on: workers
// past that only take turns on the processors, and each holds its buffers
// all the same (at 512/512 bits 5.2 MB, with the BIC counts 22 MB).
inline constexpr size_t kWorkersMemory = size_t{256} << 20;

// How CollectAvalanche spreads its work.
struct CollectOptions {
  // Worker threads, the calling thread among them; 0 or less: one per core
  // the process may run on, but no more than one per 8,192 encryptions (a
  // smaller share takes less time than starting a thread for it). There are
  // never more workers than pairs, nor more than 1024, nor more than
  // kWorkersMemory allows or than the memory left holds (see
  // CollectAvalanche). Any count gives the same counts.
  int32_t threads = 0;

  // When set, called on the calling thread with the pairs counted so far and
  // the pairs to count, about every progress_interval while the counting
  // runs, and once more when it has counted them all. An exception it throws
  // stops the workers and is passed on.
  std::function<void(int64_t done, int64_t total)> progress;
  std::chrono::milliseconds progress_interval{200};

  // When set, called once on the calling thread in every counting that does
  // not fail before it: while the other workers count (the calling thread is
  // one of them, and counts once it has returned), or first when there are
  // no others. For work of the caller's that needs none of the counts, such
  // as a run's ideal figures, which then holds up no worker. An exception it
  // throws stops the counting and is passed on, before any failure of a
  // pair.
  std::function<void()> side_work;

  // False keeps to the portable code where the processor has faster
  // instructions; the counts are the same either way.
  bool use_simd = true;

  // When set, the BIC counts of the bit independence criterion are counted
  // into it in the same pass (it is sized for the run and cleared first, and
  // cleared whenever counts are). Unset, the counting does no more than
  // without them.
  BicCounts* bic = nullptr;
};

// Makes the counter of one worker for a run with params; called on the
// calling thread, once per worker, before any pair is counted.
using PairCounterFactory = std::function<std::unique_ptr<PairCounter>(const RunSettings& params)>;

// Where a counting's counters come from: a built-in primitive (any item of
// the list; its fastest counter, see MakePairCounter), any encryption (see
// BlockEncryptor for what it must promise), or counters made by a factory
// (what it throws travels up, counts cleared).
class CounterSource {
 public:
  CounterSource(Primitive primitive) : primitive_(primitive) {}            // NOLINT: implicit
  CounterSource(BlockEncryptor encrypt) : encrypt_(std::move(encrypt)) {}  // NOLINT: implicit
  CounterSource(PairCounterFactory make_counter)                           // NOLINT: implicit
      : make_counter_(std::move(make_counter)) {}

  // The built-in primitive, if the source is one.
  const std::optional<Primitive>& BuiltIn() const { return primitive_; }

  // A counter for params, which PairCountingSupports accepts, running the
  // code of isa where the source has code for several.
  std::unique_ptr<PairCounter> MakeCounter(const RunSettings& params, Isa isa) const;

 private:
  std::optional<Primitive> primitive_;
  BlockEncryptor encrypt_;
  PairCounterFactory make_counter_;
};

// Clears counts, then counts every pair (block outer, key inner) of sets with
// the counters of source, spread as options say, and returns when done.
// Every encryption sees zero bytes behind the configured block and key
// lengths, so the inverted bit is the only difference between a trial's
// input and its reference's. Settings that the pair counters do not support
// (see PairCountingSupports): a built-in primitive is counted as
// CollectAvalancheOneByOne counts it (the same counts and failures, slowly),
// and any other source fails with RangeError before anything is counted.
// Otherwise RangeError when an index leaves its range, IntOverflowError when a
// counter or an offset overflows. A failure is the one the pair-by-pair order
// meets first. When it is a block or key that the sets do not hold, counts
// holds the pairs before it, as the pair-by-pair order leaves them; after any
// other failure counts is cleared. Before any pair is counted, the memory the
// counting takes (the BIC counts, the totals, the workers' buffers and
// stacks) is weighed against the machine's memory and the process's limits
// (see RequireMemory): when the workers do not all fit, fewer count; when not
// even one does (or the BIC counts do not), NotEnoughMemoryError.
void CollectAvalanche(const RunSettings& params, const InputSets& sets, const CounterSource& source,
                      AvalancheCounts& counts, const CollectOptions& options = {});

// Makes the round-sweep counter of one worker; called on the calling thread,
// once per worker, before any pair is counted.
using RoundsCounterFactory = std::function<std::unique_ptr<RoundsPairCounter>()>;

// The counting of round_counts round counts (1 to 256; RangeError outside)
// in one pass over the pairs, with counters make_counter makes (what it
// throws travels up, counts cleared): afterwards, for each count i in
// order, counts holds what CollectAvalanche gives at that count and
// each_count(i) is called. params.Rounds is not read. With options.bic set,
// or settings the pair counters do not support (see PairCountingSupports),
// RangeError before anything is counted. Failures as CollectAvalanche's: on
// a block or key the sets do not hold, counts holds the first count's
// pairs before it and each_count is not called; after any other failure of
// the counting counts is cleared. What each_count throws travels up as it
// is. The totals of every count are held at once, so the memory the
// counting weighs (see CollectAvalanche) is round_counts times that of the
// byte counters and totals of one; options.progress sees the pairs of the
// pass.
void CollectAvalancheRounds(const RunSettings& params, const InputSets& sets, int32_t round_counts,
                            const RoundsCounterFactory& make_counter, AvalancheCounts& counts,
                            const CollectOptions& options,
                            const std::function<void(int32_t)>& each_count);

// The bytes the column counters of one round count take in a counting of
// params on as many workers as `threads` asks for (see CollectOptions): the
// totals and each worker's byte counters.
uint64_t RoundCountBytes(const RunSettings& params, int32_t threads);

// The counting in its plain form: on the calling thread, pair after pair,
// every encryption one EncryptBlock (the reference twice, as it is once per
// half of the trials). Slow; CollectAvalanche gives the same counts and
// failures, and leaves settings outside the ranges its pair counters support
// to this. bic, when set, as in CollectOptions.
void CollectAvalancheOneByOne(const RunSettings& params, const InputSets& sets, Primitive primitive,
                              AvalancheCounts& counts, BicCounts* bic = nullptr);

// Counts one trial, the encryption `trial` against its reference, into
// column `column` of counts (and of bic, when set), as every counting does:
// the whole bytes of the block are compared. RangeError outside the
// matrices, IntOverflowError past a counter's limit.
void CountTrial(const TWorkBuf& reference, const TWorkBuf& trial, int32_t block_bits,
                int32_t column, AvalancheCounts& counts, BicCounts* bic);

}  // namespace avalanche
