// The counts of a counting, kept by column: all counters of one inverted
// input bit lie together, so a trial touches one small block of memory.
//
// Each worker counts its trials in byte counters of its own (ColumnCounters).
// A column gets at most one trial per pair, so the bytes can take 255 pairs;
// then they are added into 32-bit totals of the worker's own, and those into
// the 32-bit totals that all workers of the counting share (ColumnTotals)
// once, when the worker is done: adding every 255 pairs into the shared
// totals had each flush take their cache lines from the other processors and
// wait for the other workers' flushes (over a quarter of the processor time
// of a 1-round Serpent run on 15 cores). The totals and every worker's counters are one
// block, made by the counting's own thread and kept for the next counting:
// mapping memory takes a lock of the whole process, which workers asking for
// memory of their own at once would queue up on.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "core/common/cpu.h"
#include "core/counting/bic_counts.h"

namespace avalanche {

// The 32-bit totals of one counting, with room for the byte counters of
// its workers. Columns are taken in groups; one worker at a time adds into a
// group, and workers start their flushes at different groups, so that they
// seldom wait for each other.
class ColumnTotals {
 public:
  static constexpr uint32_t kLimit = 2147483647;  // what a signed 32-bit counter holds

  // columns: the input bits counted (1 to 1024); compared_bits: the output
  // bits compared, 8 * (BlockBits div 8) (0 to 512); workers: how many
  // ColumnCounters may be made for these totals (1 to 1024). No total may
  // pass limit (at most kLimit). All totals start at zero.
  ColumnTotals(int32_t columns, int32_t compared_bits, int32_t workers = 1,
               uint32_t limit = kLimit);
  ~ColumnTotals();
  ColumnTotals(const ColumnTotals&) = delete;
  ColumnTotals& operator=(const ColumnTotals&) = delete;

  int32_t Columns() const { return columns_; }
  int32_t ComparedBits() const { return compared_bits_; }

  // The bytes that the counters of one worker (its byte counters and its own
  // 32-bit totals) take for these lengths, and that the shared totals take
  // besides.
  static size_t WorkerBytes(int32_t columns, int32_t compared_bits);
  static size_t TotalsBytes(int32_t columns, int32_t compared_bits);

  // Once every worker has flushed: the trials of column (0-based) in which
  // output bit `bit` (0-based) changed, and those in which exactly
  // `distance` output bits changed.
  uint32_t Flips(int32_t column, int32_t bit) const {
    if (!group_written_[static_cast<size_t>(column / kGroupColumns)]) return 0;
    return flips_[static_cast<size_t>(column) * static_cast<size_t>(compared_bits_) +
                  static_cast<size_t>(bit)];
  }
  uint32_t Distances(int32_t column, int32_t distance) const {
    if (!group_written_[static_cast<size_t>(column / kGroupColumns)]) return 0;
    return distances_[static_cast<size_t>(column) * static_cast<size_t>(compared_bits_ + 1) +
                      static_cast<size_t>(distance)];
  }

 private:
  friend class ColumnCounters;
  static constexpr int32_t kGroupColumns = 16;

  int32_t Groups() const { return (columns_ + kGroupColumns - 1) / kGroupColumns; }

  // The room of the next worker's counters (not zeroed); RangeError when all
  // `workers` have been handed out.
  std::span<uint8_t> NextWorkerBytes(int32_t& worker);

  int32_t columns_;
  int32_t compared_bits_;
  int32_t workers_;
  uint32_t limit_;
  size_t totals_bytes_;  // the totals, whole cache lines
  size_t worker_bytes_;  // per worker, likewise
  struct Free {
    void operator()(uint8_t* storage) const noexcept;
  };
  using Storage = std::unique_ptr<uint8_t[], Free>;
  class StorageCache;
  // The totals, then every worker's bytes; kept for the next counting when
  // done with. Nothing in it is zero to begin with: a group's totals are
  // zeroed by the first flush into it (and read as zero until then), a
  // worker's bytes by the worker.
  Storage storage_;
  size_t reserved_ = 0;
  std::span<uint32_t> flips_;      // [column][bit], compared_bits_ per column
  std::span<uint32_t> distances_;  // [column][distance], compared_bits_ + 1 per column
  std::unique_ptr<std::mutex[]> group_locks_;
  std::unique_ptr<bool[]> group_written_;  // under the group's lock
  std::atomic<int32_t> next_worker_{0};
};

// The byte counters of one worker.
class ColumnCounters {
 public:
  static constexpr int32_t kPairsPerFlush = 255;
  // Pairs whose differences are kept before they are added into the bytes
  // (with AVX2, for 97 to 128 compared bits); kPairsPerFlush is a multiple.
  static constexpr int32_t kBufferedPairs = 15;
  static_assert(kPairsPerFlush % kBufferedPairs == 0);

  // Counters for the columns and compared bits of totals, which must outlive
  // them, in the room of the next of its workers (RangeError when there is
  // none left); isa picks the code. When bic is set (for the same columns
  // and compared bits), every trial, pair and flush goes to it as well.
  ColumnCounters(ColumnTotals& totals, Isa isa, BicCounter* bic = nullptr);
  ColumnCounters(const ColumnCounters&) = delete;
  ColumnCounters& operator=(const ColumnCounters&) = delete;

  int32_t Columns() const { return columns_; }
  int32_t ComparedBits() const { return compared_bits_; }
  // The 32-bit words a difference of all compared bits takes.
  int32_t DiffWords() const { return (compared_bits_ + 31) / 32; }

  // One trial of column (0-based) whose output differed from its reference
  // in the set bits of diff[0] .. diff[words - 1], bit b of word w being
  // output bit 32w + b + 1 (so word w is bytes 4w..4w+3 little-endian).
  // Words past `words` count as zero. words is at most DiffWords() and no
  // bit at or past ComparedBits() may be set.
  void AddTrial(int32_t column, const uint32_t* diff, int32_t words);

  // Up to eight outputs side by side: word w of output l is words[w][l].
  using LaneWords = LaneOutputs;

  // The trials of outputs lane_begin .. lane_end - 1 of outputs (0 <= begin
  // <= end <= 8), output l a trial of column first_column + l - lane_begin:
  // AddTrial with word w of its difference (outputs[w][l] ^ reference[w]) &
  // mask[w], for the DiffWords() words (at most 4) of the compared bits.
  void AddLaneTrials(int32_t first_column, const LaneWords& outputs, int32_t lane_begin,
                     int32_t lane_end, const std::array<uint32_t, 4>& reference,
                     const std::array<uint32_t, 4>& mask);

  // The trials of columns first_column .. first_column + count - 1 of a
  // 16-bit primitive: trial i differed from its reference in the set bits
  // of diffs[i], bit b being output bit b + 1. The same as AddTrial of each
  // difference as one word (none when ComparedBits() is 0), in fewer
  // operations; no bit at or past ComparedBits() may be set.
  void AddWord16Trials(int32_t first_column, const uint16_t* diffs, int32_t count);

  // The trials of lanes lane_begin .. (groups.size() - 1) * 8 + lane_end - 1
  // of the groups of eight outputs *groups[0], *groups[1], ... taken one
  // after the other (lane i is lane i mod 8 of group i div 8), lane
  // lane_begin a trial of column first_column and each next lane one of the
  // next column: AddLaneTrials group by group, with one call for all.
  // lane_begin and lane_end are 0 to 8; an empty span adds nothing.
  void AddLaneTrials(int32_t first_column, std::span<const LaneWords* const> groups,
                     int32_t lane_begin, int32_t lane_end, const std::array<uint32_t, 4>& reference,
                     const std::array<uint32_t, 4>& mask);

  // One trial of column whose output did not change.
  void AddUnchanged(int32_t column);

  // One trial of column whose output changed in output bit `bit` (0-based)
  // alone.
  void AddSingleBit(int32_t column, int32_t bit);

  // Closes one pair; every kPairsPerFlush pairs the byte counters are added
  // into the worker's own totals. IntOverflowError when one of those has
  // passed the limit.
  void EndPair();

  // Adds everything counted since the last Flush (and what the BicCounter
  // keeps) into the shared totals and zeroes it; safe while other workers
  // flush into the same totals. IntOverflowError when a total has passed the
  // limit.
  void Flush();

 private:
  // Adds the byte counters into the worker's own totals and zeroes them (the
  // BicCounter flushes on its own schedule).
  void FlushBytes();

  // Adds the counts of one group's columns into its shared totals, with the
  // group's lock held: the worker's own totals when it has any, else its
  // byte counters. Returns the highest total it wrote.
  uint32_t AddGroup(int32_t group);

  // Sets the byte counters to zero.
  void ZeroBytes();

  // Adds the kept differences (if any) into the bytes, which then hold every
  // trial since the last flush, and starts the count of pairs to the next
  // one.
  void BeginFlush();

  // The trials of AddLaneTrials for bic_ alone.
  void AddLaneTrialsToBic(int32_t first_column, const LaneWords& outputs, int32_t lane_begin,
                          int32_t lane_end, const std::array<uint32_t, 4>& reference,
                          const std::array<uint32_t, 4>& mask);

  // The slot of the current pair's difference of column in pending_: the
  // AVX2 code keeps a column's slots together, the AVX-512 code a pair's.
  size_t PendingSlot(size_t column) const;

  // Adds the kept differences into the flip and distance bytes and zeroes
  // them.
  void AddPending();

  // The code AddWord16Trials runs when isa was asked for.
  static Isa Word16TrialsIsa(Isa isa);

  ColumnTotals& totals_;
  BicCounter* bic_;
  int32_t columns_;
  int32_t compared_bits_;
  size_t byte_stride_;  // compared_bits_ rounded up to 32
  Isa isa_;
  bool buffered_;  // differences kept, see kBufferedPairs
  bool avx512_;    // the kept differences through the AVX-512 code
  int32_t first_group_ = 0;
  int32_t pairs_since_flush_ = 0;
  int32_t buffered_pairs_ = 0;
  // Both kinds of byte counters in one block, so that the counters a pair
  // touches stay few and close together.
  std::span<uint8_t> flip_bytes_;      // [column][bit], byte_stride_ per column
  std::span<uint8_t> distance_bytes_;  // [column][distance], compared_bits_ + 1 per column
  // kBufferedPairs differences of four words per column, [column][pair]
  // [word] (or [pair][column][word], see PendingSlot); zero where no trial
  // has been kept since the last AddPending.
  std::span<uint32_t> pending_;
  std::span<uint8_t> kept_;  // [column]: the trials kept since then

  Isa word16_isa_ = Isa::kPortable;  // AddWord16Trials'
  // The worker's own totals, laid out as the shared ones; written only from
  // the first FlushBytes since the last Flush on (own_written_), so that a
  // worker of fewer than kPairsPerFlush pairs neither zeroes nor faults them
  // in.
  std::span<uint32_t> own_flips_;
  std::span<uint32_t> own_distances_;
  bool own_written_ = false;
};

}  // namespace avalanche
