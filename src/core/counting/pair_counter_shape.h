// What the fast pair counters of the primitives (see MakePairCounter) share:
// the lengths of a run in the form they count with, and the columns of the
// input bits a primitive does not read.
#pragma once

#include <cstdint>

#include "core/counting/column_counters.h"
#include "core/counting/run_settings.h"

namespace avalanche {

// The lengths every counter works with.
struct PairShape {
  explicit PairShape(const RunSettings& params)
      : block_bits(params.BlockBits),
        key_bits(params.KeyBits),
        block_bytes(params.BlockBytes),
        key_bytes(params.KeyBytes),
        compared_bits(ComparedBits(params)),
        rounds(static_cast<uint8_t>(params.Rounds)) {}

  int32_t block_bits;
  int32_t key_bits;
  int32_t block_bytes;
  int32_t key_bytes;
  int32_t compared_bits;
  uint8_t rounds;
};

// Counts the trials of block bits `width` .. block_bits - 1 for a primitive
// that reads the first `width` block bits: the others go through it
// unchanged, so inverting one changes that output bit alone, and only when it
// lies in a compared byte.
inline void CountPassedBits(const PairShape& shape, int32_t width, ColumnCounters& counters) {
  for (int32_t bit = width; bit < shape.block_bits; ++bit) {
    if (bit < shape.compared_bits) {
      counters.AddSingleBit(bit, bit);
    } else {
      counters.AddUnchanged(bit);
    }
  }
}

// Counts the trials of key bits `width` .. key_bits - 1 for a primitive that
// reads the first `width` key bits: they change nothing.
inline void CountIgnoredKeyBits(const PairShape& shape, int32_t width, ColumnCounters& counters) {
  for (int32_t bit = width; bit < shape.key_bits; ++bit)
    counters.AddUnchanged(shape.block_bits + bit);
}

}  // namespace avalanche
