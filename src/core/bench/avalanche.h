// Avalanche counting: for every (block, key) pair, one reference encryption and
// one encryption per inverted input bit, counted against the reference.
#pragma once

#include <cstdint>
#include <vector>

#include "core/bench/input_sets.h"
#include "core/bench/test_params.h"
#include "core/primitives/encrypt_block.h"

namespace avalanche {

// A matrix of signed 32-bit counters, rows 0..512, columns 1..1024.
class CounterMatrix {
 public:
  static constexpr int32_t kLastRow = 512;
  static constexpr int32_t kLastColumn = 1024;

  CounterMatrix() : cells_(static_cast<size_t>((kLastRow + 1) * kLastColumn), 0) {}

  // RangeError for an index outside the matrix.
  int32_t At(int32_t row, int32_t column) const { return cells_[Index(row, column)]; }

  // Adds 1; RangeError outside the matrix, IntOverflowError past 2,147,483,647.
  void Increment(int32_t row, int32_t column);

  // Sets every counter to zero.
  void Clear();

  friend bool operator==(const CounterMatrix&, const CounterMatrix&) = default;

 private:
  static size_t Index(int32_t row, int32_t column);
  std::vector<int32_t> cells_;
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

  friend bool operator==(const AvalancheCounts&, const AvalancheCounts&) = default;
};

// Clears counts, then counts every pair (block outer, key inner) of sets under
// primitive. Every encryption sees zero bytes behind the configured block and
// key lengths, so the inverted bit is the only difference between a trial's
// input and its reference's. RangeError when Rounds is outside 0..255 (at the
// first encryption) or an index leaves its range, IntOverflowError when a
// counter or an offset overflows.
void CollectAvalanche(const TestParams& params, const InputSets& sets, Primitive primitive,
                      AvalancheCounts& counts);

// The encryptions a run performs: pairs * (BlockBits + KeyBits + 2).
int64_t EncryptionCount(const TestParams& params);

}  // namespace avalanche
