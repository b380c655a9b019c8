// The counts of the bit independence criterion: for every inverted input bit
// and every bit pair (two compared output bits j < k), the (block, key) pairs
// in which both bits changed. Counted, when asked for, in the same pass as
// AvalancheCounts: each worker keeps its trials' differences for up to 1024
// pairs (BicCounter) and then adds them into counts that all workers share.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/common/cpu.h"
#include "core/common/zeroed_array.h"

namespace avalanche {

// Up to eight outputs side by side: word w of output l is outputs[w][l].
using LaneOutputs = std::array<std::array<uint32_t, 8>, 4>;

// Calls add(column, diff) for each output l of lane_begin .. lane_end - 1,
// diff holding the four words (outputs[w][l] ^ reference[w]) & mask[w] and
// column first_column + l - lane_begin: the lane trials one by one, as the
// plain code of the counters that take lanes counts them.
template <typename Add>
void ForEachLaneDifference(int32_t first_column, const LaneOutputs& outputs, int32_t lane_begin,
                           int32_t lane_end, const std::array<uint32_t, 4>& reference,
                           const std::array<uint32_t, 4>& mask, Add&& add) {
  for (int32_t l = lane_begin; l < lane_end; ++l) {
    std::array<uint32_t, 4> diff{};
    for (size_t w = 0; w < 4; ++w) {
      diff[w] = (outputs[w][static_cast<size_t>(l)] ^ reference[w]) & mask[w];
    }
    add(first_column + l - lane_begin, diff.data());
  }
}

class BicCounts {
 public:
  // Holds nothing; Reset gives it its size.
  BicCounts() = default;

  // Makes room for `columns` inverted input bits (1 to 1024) and
  // `compared_bits` compared output bits (0 to 512), every count zero. The
  // counts come zeroed from the system and are not touched here (see
  // ZeroedArray). RangeError outside those ranges, OutOfMemoryError when
  // there is no room.
  void Reset(int32_t columns, int32_t compared_bits);

  // Zeroes every count and keeps the size.
  void Clear();

  // The bytes that Reset(columns, compared_bits) maps for the counts.
  static size_t Bytes(int32_t columns, int32_t compared_bits);

  int32_t Columns() const { return columns_; }
  int32_t ComparedBits() const { return compared_bits_; }

  // The pairs in which inverting input bit `column` (1-based, as the columns
  // of FlipCounts) changed both output bits j and k (1-based, j < k, as the
  // rows of FlipCounts); RangeError outside those ranges.
  uint32_t At(int32_t column, int32_t j, int32_t k) const;

  // The counts of column (0-based), (j, k) for 0-based j < k in the order
  // (0,1) .. (0,n-1), (1,2) .. (n-2,n-1): ComparedBits() * (ComparedBits() - 1)
  // / 2 of them. RangeError outside 0 .. Columns() - 1.
  std::span<const uint32_t> Column(int32_t column) const;
  std::span<uint32_t> Column(int32_t column);

  // The pairs of compared bits per column.
  size_t BitPairsPerColumn() const {
    const auto n = static_cast<size_t>(compared_bits_);
    return n * (n == 0 ? 0 : n - 1) / 2;
  }

  friend bool operator==(const BicCounts& a, const BicCounts& b);

 private:
  int32_t columns_ = 0;
  int32_t compared_bits_ = 0;
  ZeroedArray<uint32_t> counts_;  // [column][pair]
};

// The shared side of one counting into a BicCounts: a lock per column, so
// that workers adding into different columns do not wait for each other.
class BicTotals {
 public:
  // counts must already have its size and outlive this; no count may pass
  // limit (at most 2,147,483,647, what a signed 32-bit counter holds).
  explicit BicTotals(BicCounts& counts, uint32_t limit = 2147483647);

 private:
  friend class BicCounter;
  BicCounts& counts_;
  uint32_t limit_;
  std::unique_ptr<std::mutex[]> locks_;
};

// The differences of one worker's trials since its last flush, kept by
// column, byte and pair. Made on the counting's own thread; used by one
// worker.
class BicCounter {
 public:
  // Pairs per block: across a block, the changes of one output bit fill four
  // 64-bit words.
  static constexpr int32_t kPairsPerBlock = 256;
  // Blocks kept between two flushes at most. Every flush reads and writes
  // all the shared counts (12.5 MB for 128-bit blocks and 256-bit keys),
  // which many workers at once do at the speed of memory; with four blocks
  // per flush there are a quarter as many, and the bit counts of the blocks
  // are summed before they are added.
  static constexpr int32_t kMostBlocks = 4;

  // The room of one worker for totals' columns; isa picks the code. It keeps
  // as many blocks (1 to kMostBlocks) as fit into 8 MiB, at least one, and
  // no more than `expected_pairs` pairs need: a worker of many that counts
  // few pairs keeps little. More pairs than expected are still counted, in
  // more flushes. OutOfMemoryError when there is no room.
  BicCounter(BicTotals& totals, Isa isa,
             int64_t expected_pairs = int64_t{kMostBlocks} * kPairsPerBlock);

  // The bytes a counter for `columns` columns and `compared_bits` compared
  // bits holds when it keeps the most blocks it may.
  static size_t MostBytes(int32_t columns, int32_t compared_bits);
  BicCounter(const BicCounter&) = delete;
  BicCounter& operator=(const BicCounter&) = delete;

  // The pairs after which EndPair flushes: kPairsPerBlock times the blocks.
  int32_t PairsPerFlush() const { return blocks_ * kPairsPerBlock; }

  // One trial of column (0-based) in the current pair, whose output changed
  // in the set bits of diff[0] .. diff[words - 1] (laid out as for
  // ColumnCounters::AddTrial; words past `words` count as zero). At most one
  // trial per column and pair.
  void AddTrial(int32_t column, const uint32_t* diff, int32_t words);

  // Up to eight outputs side by side, as ColumnCounters::LaneWords: word w
  // of output l is words[w][l].
  using LaneWords = LaneOutputs;

  // The trials of outputs lane_begin .. lane_end - 1 (0 <= begin <= end <=
  // 8), output l a trial of column first_column + l - lane_begin: AddTrial
  // with word w of its difference (outputs[w][l] ^ reference[w]) & mask[w]
  // for w < words (at most 4).
  void AddLaneTrials(int32_t first_column, const LaneWords& outputs, int32_t lane_begin,
                     int32_t lane_end, const std::array<uint32_t, 4>& reference,
                     const std::array<uint32_t, 4>& mask, int32_t words);

  // Closes a pair; after PairsPerFlush() of them the kept trials are flushed.
  void EndPair();

  // Adds the kept trials into the totals and forgets them; safe while other
  // workers flush into the same totals. IntOverflowError when a count has
  // passed the limit.
  void Flush();

 private:
  // Column's kept differences, PairsPerFlush() of them.
  uint8_t* Kept(size_t column) {
    return kept_.data() + column * static_cast<size_t>(PairsPerFlush()) * bytes_;
  }

  // Where the current pair's difference of column goes; the pairs before it
  // that had no trial of the column are zeroed first.
  uint8_t* Slot(size_t column);

  // Adds the kept trials of column, in its first `blocks` blocks, into
  // `pairs` (the column's counts). Returns the highest count written.
  uint32_t AddColumn(size_t column, int32_t blocks, uint32_t* pairs);

  // The blocks a counter keeps (see the constructor) and the bytes it holds
  // then.
  static int32_t BlocksKept(int32_t columns, int32_t compared_bits, int64_t expected_pairs);
  static size_t Bytes(int32_t columns, int32_t compared_bits, int32_t blocks);

  BicTotals& totals_;
  int32_t columns_;
  int32_t compared_bits_;
  size_t bytes_;      // compared bytes
  Isa isa_;           // the code that runs
  int32_t blocks_;    // kept between flushes
  int32_t pair_ = 0;  // pairs since the last flush
  // [column][pair][byte]: the column's trial difference in that pair, zero
  // where the column had no trial since the last flush: up to filled_[column]
  // pairs; past them, what an earlier flush left, zeroed only when a trial
  // or the flush needs them to be (with every column in every pair, never).
  // A trial writes one short run of bytes; the flush takes them apart.
  ZeroedArray<uint8_t> kept_;
  std::vector<int32_t> filled_;   // [column]
  std::vector<uint8_t> written_;  // [column]: a trial kept since the last flush
  // The pairs each output bit changed in, as bits: [output bit][4 * blocks]
  // words, block after block, or with AVX-512 [4 * blocks][output bit].
  std::vector<uint64_t> bit_pairs_;
  std::vector<int32_t> pending_columns_;  // Flush's, made here
};

}  // namespace avalanche
