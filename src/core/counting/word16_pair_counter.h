// The fast pair counter of a 16-bit primitive: one that encrypts the block
// word byte 0 * 256 + byte 1 under the key word made likewise, and whose
// output replaces bytes 0 and 1. Bits past the first 16 of the block pass
// through, those past the first 16 of the key change nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/common/cpu.h"
#include "core/counting/column_counters.h"
#include "core/counting/pair_counter_shape.h"
#include "core/counting/pair_counting.h"
#include "core/counting/run_settings.h"
#include "core/primitives/word16_lanes.h"

namespace avalanche {

// The word of the first `length` bytes at bytes (1 or more): byte 0 is its
// high byte. Bytes past length are zero in the work buffer.
inline uint16_t Word16Of(const uint8_t* bytes, int32_t length) {
  return static_cast<uint16_t>(bytes[0] << 8U | (length > 1 ? bytes[1] : 0U));
}

// Buffer bit `bit` (0-based, below 16) in the word of Word16Of.
inline uint16_t Word16BitMask(int32_t bit) {
  return static_cast<uint16_t>(bit < 8 ? 1U << (8 + bit) : 1U << (bit - 8));
}

template <Word16Encryptor Encrypt>
class Word16PairCounter final : public PairCounter {
 public:
  explicit Word16PairCounter(const RunSettings& params)
      : shape_(params),
        compare_mask_(shape_.compared_bits >= 16  ? 0xFFFFU
                      : shape_.compared_bits >= 8 ? 0xFFU
                                                  : 0U) {}

  void CountPair(const uint8_t* block, const uint8_t* key, ColumnCounters& counters) override {
    const auto x = Word16Of(block, shape_.block_bytes);
    const auto k = Word16Of(key, shape_.key_bytes);
    const uint16_t reference = Encrypt(x, k, shape_.rounds);
    const int32_t block_width = std::min(shape_.block_bits, 16);
    for (int32_t bit = 0; bit < block_width; ++bit) {
      Count(bit,
            reference ^ Encrypt(static_cast<uint16_t>(x ^ Word16BitMask(bit)), k, shape_.rounds),
            counters);
    }
    CountPassedBits(shape_, 16, counters);
    const int32_t key_width = std::min(shape_.key_bits, 16);
    for (int32_t bit = 0; bit < key_width; ++bit) {
      Count(shape_.block_bits + bit,
            reference ^ Encrypt(x, static_cast<uint16_t>(k ^ Word16BitMask(bit)), shape_.rounds),
            counters);
    }
    CountIgnoredKeyBits(shape_, 16, counters);
    counters.EndPair();
  }

 private:
  void Count(int32_t column, unsigned word_diff, ColumnCounters& counters) const {
    // Output byte 0 is the high byte of the word.
    const uint32_t diff = ((word_diff >> 8U) | (word_diff & 0xFFU) << 8U) & compare_mask_;
    counters.AddTrial(column, &diff, compare_mask_ != 0 ? 1 : 0);
  }

  PairShape shape_;
  uint32_t compare_mask_;
};

// A Word16PairCounter for params, in the shape of a primitive's counter
// factory; every instruction set runs the same code.
template <Word16Encryptor Encrypt>
std::unique_ptr<PairCounter> MakeWord16PairCounter(const RunSettings& params, Isa /*isa*/) {
  return std::make_unique<Word16PairCounter<Encrypt>>(params);
}

}  // namespace avalanche
