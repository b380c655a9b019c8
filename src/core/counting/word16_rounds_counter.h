// The round-sweep counter of a 16-bit primitive (see word16_pair_counter.h
// for the words it reads and writes): every trial is encrypted once through
// the last round count of the range, and counted after each count of it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/common/checked.h"
#include "core/common/cpu.h"
#include "core/counting/column_counters.h"
#include "core/counting/pair_counter_shape.h"
#include "core/counting/pair_counting.h"
#include "core/counting/run_settings.h"
#include "core/primitives/word16_lanes.h"

namespace avalanche {

class Word16RoundsCounter final : public RoundsPairCounter {
 public:
  Word16RoundsCounter(const RunSettings& params, Word16EachRound each_round, int32_t first,
                      int32_t last)
      : each_round_(each_round),
        shape_(params),
        first_(static_cast<uint8_t>(RangeChecked(first, 0, 255))),
        last_(static_cast<uint8_t>(RangeChecked(last, first, 255))),
        compare_mask_(shape_.compared_bits >= 16  ? 0xFFFFU
                      : shape_.compared_bits >= 8 ? 0xFFU
                                                  : 0U),
        block_width_(std::min(shape_.block_bits, 16)),
        key_width_(std::min(shape_.key_bits, 16)),
        lanes_(static_cast<size_t>(1 + block_width_ + key_width_)),
        outputs_(static_cast<size_t>(last_ - first_ + 1) * lanes_) {}

  // Lane 0 is the reference, then the block trials, then the key trials,
  // all encrypted side by side; then each round count's trials are counted.
  void CountPair(const uint8_t* block, const uint8_t* key,
                 std::span<ColumnCounters* const> counters) override {
    const auto x = Word(block, shape_.block_bytes);
    const auto k = Word(key, shape_.key_bytes);
    blocks_.fill(x);
    keys_.fill(k);
    for (int32_t bit = 0; bit < block_width_; ++bit) {
      blocks_[static_cast<size_t>(1 + bit)] = static_cast<uint16_t>(x ^ WordMask(bit));
    }
    for (int32_t bit = 0; bit < key_width_; ++bit) {
      keys_[static_cast<size_t>(1 + block_width_ + bit)] = static_cast<uint16_t>(k ^ WordMask(bit));
    }
    each_round_(blocks_.data(), keys_.data(), lanes_, first_, last_, outputs_.data());
    const int32_t words = compare_mask_ != 0 ? 1 : 0;
    for (size_t i = 0; i < counters.size(); ++i) {
      ColumnCounters& c = *counters[i];
      const uint16_t* outputs = &outputs_[i * lanes_];
      const auto count = [&](int32_t column, size_t lane) {
        const unsigned word_diff = outputs[0] ^ outputs[lane];
        // Output byte 0 is the high byte of the word.
        const uint32_t diff = ((word_diff >> 8U) | (word_diff & 0xFFU) << 8U) & compare_mask_;
        c.AddTrial(column, &diff, words);
      };
      for (int32_t bit = 0; bit < block_width_; ++bit) count(bit, static_cast<size_t>(1 + bit));
      CountPassedBits(shape_, 16, c);
      for (int32_t bit = 0; bit < key_width_; ++bit) {
        count(shape_.block_bits + bit, static_cast<size_t>(1 + block_width_ + bit));
      }
      CountIgnoredKeyBits(shape_, 16, c);
      c.EndPair();
    }
  }

 private:
  // As Word16PairCounter reads them: byte 0 is the high byte, bytes past the
  // configured length are zero.
  static uint16_t Word(const uint8_t* bytes, int32_t length) {
    return static_cast<uint16_t>(bytes[0] << 8U | (length > 1 ? bytes[1] : 0U));
  }

  static uint16_t WordMask(int32_t bit) {
    return static_cast<uint16_t>(bit < 8 ? 1U << (8 + bit) : 1U << (bit - 8));
  }

  Word16EachRound each_round_;
  PairShape shape_;
  uint8_t first_;
  uint8_t last_;
  uint32_t compare_mask_;
  int32_t block_width_;
  int32_t key_width_;
  size_t lanes_;
  std::array<uint16_t, 33> blocks_{};
  std::array<uint16_t, 33> keys_{};
  std::vector<uint16_t> outputs_;  // [round count][lane]
};

}  // namespace avalanche
