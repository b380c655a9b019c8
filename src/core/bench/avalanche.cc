/*
 * Measures how a cipher's output reacts to single inverted input bits and tallies the results in
 * two counter matrices. CollectAvalanche copies each block and key into work buffers, encrypts a
 * reference and one trial per inverted bit, and passes both outputs to CountTrial. That adds to
 * the caller's counts through CounterMatrix, whose Index checks every access. An exception midway
 * leaves the counts gathered so far in place.
 */
#include "core/bench/avalanche.h"

#include <algorithm>

#include "core/bench/bits.h"
#include "core/common/checked.h"

namespace avalanche {

// Row-major, with rows from 0 but columns from 1: row 2, column 3 gives 2 * 1024 + 2 = 2050.
size_t CounterMatrix::Index(int32_t row, int32_t column) {
  RangeChecked(row, 0, kLastRow);
  RangeChecked(column, 1, kLastColumn);
  return static_cast<size_t>(row) * kLastColumn + static_cast<size_t>(column - 1);
}

void CounterMatrix::Increment(int32_t row, int32_t column) {
  int32_t& cell = cells_[Index(row, column)];
  cell = CheckedAdd(cell, 1);
}

void CounterMatrix::Clear() {
  std::fill(cells_.begin(), cells_.end(), 0);
}

namespace {

// Copies `bytes` bytes of set from `offset` into the start of buffer.
void CopyUnit(const std::vector<uint8_t>& set, int32_t offset, int32_t bytes, TWorkBuf& buffer) {
  // The sign tests must come first, because a negative value cast to size_t would wrap to a huge
  // one.
  if (offset < 0 || bytes < 0 || bytes > static_cast<int32_t>(buffer.size()) ||
      static_cast<size_t>(offset) + static_cast<size_t>(bytes) > set.size()) {
    throw RangeError();
  }
  std::copy_n(set.begin() + offset, bytes, buffer.begin());
}

// Counts one trial against its reference into column `column`.
void CountTrial(const TWorkBuf& reference, const TWorkBuf& trial, int32_t block_bits,
                int32_t column, AvalancheCounts& counts) {
  const int32_t whole_bytes = block_bits / 8;
  for (int32_t p = 0; p < whole_bytes; ++p) {
    const auto byte = static_cast<size_t>(p);
    for (int32_t l = 1; l <= 8; ++l) {
      const uint8_t mask = BitMask[static_cast<size_t>(l - 1)];
      if ((reference[byte] & mask) != (trial[byte] & mask)) {
        // Rows number output bits from 1: byte p = 2 with l = 3 is row 19.
        counts.FlipCounts.Increment(CheckedAdd(CheckedMul(p, 8), l), column);
      }
    }
  }
  // Runs for unchanged outputs too, which land in row 0.
  counts.DistCounts.Increment(HammingDistance(reference, trial, block_bits), column);
}

}  // namespace

void CollectAvalanche(const TestParams& params, const InputSets& sets, Primitive primitive,
                      AvalancheCounts& counts) {
  counts.FlipCounts.Clear();
  counts.DistCounts.Clear();
  // The counts are already cleared, so an empty run leaves zeros.
  if (params.BlockCount < 1 || params.KeyCount < 1) return;
  // Checked before narrowing, since 256 would otherwise become 0.
  const auto rounds = static_cast<uint8_t>(RangeChecked(params.Rounds, 0, 255));
  const int32_t block_bits = params.BlockBits;
  const int32_t key_bits = params.KeyBits;

  // Zero-initialised once: the copies below only write the first BlockBytes
  // (KeyBytes) bytes, and no encryption writes into these two.
  TWorkBuf block{};
  TWorkBuf key{};
  for (int32_t i = 1; i <= params.BlockCount; ++i) {
    CopyUnit(sets.Blocks, CheckedMul(i - 1, params.BlockBytes), params.BlockBytes, block);
    for (int32_t j = 1; j <= params.KeyCount; ++j) {
      CopyUnit(sets.Keys, CheckedMul(j - 1, params.KeyBytes), params.KeyBytes, key);

      TWorkBuf reference = block;
      EncryptBlock(primitive, reference, key, rounds);
      for (int32_t k = 1; k <= block_bits; ++k) {
        // EncryptBlock overwrites its buffer, so each trial starts from a fresh copy.
        TWorkBuf trial = block;
        FlipBit(trial, k);
        EncryptBlock(primitive, trial, key, rounds);
        CountTrial(reference, trial, block_bits, k, counts);
      }

      reference = block;
      EncryptBlock(primitive, reference, key, rounds);
      for (int32_t k = 1; k <= key_bits; ++k) {
        TWorkBuf flipped_key = key;
        FlipBit(flipped_key, k);
        TWorkBuf trial = block;
        EncryptBlock(primitive, trial, flipped_key, rounds);
        CountTrial(reference, trial, block_bits, CheckedAdd(block_bits, k), counts);
      }
    }
  }
}

int64_t EncryptionCount(const TestParams& params) {
  // The 64-bit first operand keeps the whole product in 64 bits.
  return int64_t{params.BlockCount} * params.KeyCount *
         (int64_t{params.BlockBits} + params.KeyBits + 2);
}

}  // namespace avalanche
