// The counts of one counting worker, kept by column: all counters of one
// inverted input bit lie together, so a trial touches one small block of
// memory. A column gets at most one trial per pair, so byte counters can take
// 255 pairs before they are added into 32-bit counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/common/cpu.h"

namespace avalanche {

class ColumnCounters {
 public:
  static constexpr int32_t kPairsPerFlush = 255;
  static constexpr uint32_t kLimit = 2147483647;  // what a signed 32-bit counter holds

  // columns: the input bits counted (1 to 1024); compared_bits: the output
  // bits compared, 8 * (BlockBits div 8) (0 to 512). isa picks the code. No
  // count may pass limit (at most kLimit).
  ColumnCounters(int32_t columns, int32_t compared_bits, Isa isa, uint32_t limit = kLimit);
  ~ColumnCounters();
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

  // One trial of column whose output did not change.
  void AddUnchanged(int32_t column);

  // One trial of column whose output changed in output bit `bit` (0-based)
  // alone.
  void AddSingleBit(int32_t column, int32_t bit);

  // Closes one pair; every kPairsPerFlush pairs the byte counters are
  // flushed.
  void EndPair();

  // Adds the byte counters into the 32-bit ones. IntOverflowError when a
  // count has passed the limit.
  void Flush();

  // Adds the flushed counts of columns first_column .. end_column - 1 of
  // other, which has the same lengths, into this one's 32-bit counters. Other
  // columns are not touched, so several threads may add disjoint ranges at
  // once. IntOverflowError when a sum passes the limit.
  void Add(const ColumnCounters& other, int32_t first_column, int32_t end_column);

  // After Flush: the trials of column in which output bit `bit` (0-based)
  // changed, and those in which exactly `distance` output bits changed.
  uint32_t Flips(int32_t column, int32_t bit) const;
  uint32_t Distances(int32_t column, int32_t distance) const;

 private:
  int32_t columns_;
  int32_t compared_bits_;
  size_t byte_stride_;  // compared_bits_ rounded up to 32
  Isa isa_;
  uint32_t limit_;
  int32_t pairs_since_flush_ = 0;
  struct Free {
    void operator()(uint8_t* storage) const noexcept;
  };
  using Storage = std::unique_ptr<uint8_t[], Free>;
  class StoragePool;
  // All counters in one block. Byte counters take the trials between
  // flushes, so that the counters a pair touches stay few and close
  // together; the 32-bit ones are touched once per flush.
  Storage storage_;
  size_t reserved_ = 0;
  std::span<uint8_t> flip_bytes_;      // [column][bit], byte_stride_ per column
  std::span<uint8_t> distance_bytes_;  // [column][distance], compared_bits_ + 1 per column
  std::span<uint32_t> flips_;          // [column][bit], compared_bits_ per column
  std::span<uint32_t> distances_;      // [column][distance], compared_bits_ + 1 per column
};

namespace counters_avx2 {
// Adds bit b of diff word w into counters[32w + b] for w < words and returns
// the number of bits set; only to be called when the processor supports AVX2
// (and with it POPCNT).
int32_t AddBits(uint8_t* counters, const uint32_t* diff, int32_t words);
}  // namespace counters_avx2

}  // namespace avalanche
