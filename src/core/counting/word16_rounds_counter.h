// The round-sweep counter of a 16-bit primitive (see word16_pair_counter.h
// for the words it reads and writes): every trial is encrypted once through
// the last round count of the range, and counted after each count of it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "core/common/checked.h"
#include "core/common/cpu.h"
#include "core/counting/column_counters.h"
#include "core/counting/pair_counter_shape.h"
#include "core/counting/pair_counting.h"
#include "core/counting/test_params.h"

namespace avalanche {

// Writes to outputs[i] the encryption of block under key for first + i
// rounds, for every count first .. last.
using Word16EachRound = void (*)(uint16_t block, uint16_t key, uint8_t first, uint8_t last,
                                 uint16_t* outputs);

template <Word16EachRound EachRound>
class Word16RoundsCounter final : public RoundsPairCounter {
 public:
  Word16RoundsCounter(const TestParams& params, int32_t first, int32_t last)
      : shape_(params),
        first_(static_cast<uint8_t>(RangeChecked(first, 0, 255))),
        last_(static_cast<uint8_t>(RangeChecked(last, first, 255))),
        compare_mask_(shape_.compared_bits >= 16  ? 0xFFFFU
                      : shape_.compared_bits >= 8 ? 0xFFU
                                                  : 0U) {}

  void CountPair(const uint8_t* block, const uint8_t* key,
                 std::span<ColumnCounters* const> counters) override {
    const auto x = Word(block, shape_.block_bytes);
    const auto k = Word(key, shape_.key_bytes);
    EachRound(x, k, first_, last_, reference_.data());
    const int32_t block_width = std::min(shape_.block_bits, 16);
    for (int32_t bit = 0; bit < block_width; ++bit) {
      EachRound(static_cast<uint16_t>(x ^ WordMask(bit)), k, first_, last_, trial_.data());
      CountTrials(bit, counters);
    }
    for (ColumnCounters* c : counters) CountPassedBits(shape_, 16, *c);
    const int32_t key_width = std::min(shape_.key_bits, 16);
    for (int32_t bit = 0; bit < key_width; ++bit) {
      EachRound(x, static_cast<uint16_t>(k ^ WordMask(bit)), first_, last_, trial_.data());
      CountTrials(shape_.block_bits + bit, counters);
    }
    for (ColumnCounters* c : counters) {
      CountIgnoredKeyBits(shape_, 16, *c);
      c->EndPair();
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

  // The trial in trial_ against the reference at every count.
  void CountTrials(int32_t column, std::span<ColumnCounters* const> counters) const {
    const int32_t words = compare_mask_ != 0 ? 1 : 0;
    for (size_t i = 0; i < counters.size(); ++i) {
      const unsigned word_diff = reference_[i] ^ trial_[i];
      // Output byte 0 is the high byte of the word.
      const uint32_t diff = ((word_diff >> 8U) | (word_diff & 0xFFU) << 8U) & compare_mask_;
      counters[i]->AddTrial(column, &diff, words);
    }
  }

  PairShape shape_;
  uint8_t first_;
  uint8_t last_;
  uint32_t compare_mask_;
  std::array<uint16_t, 256> reference_{};
  std::array<uint16_t, 256> trial_{};
};

// A Word16RoundsCounter for params and the counts first .. last, in the
// shape of a primitive's sweep counter factory.
template <Word16EachRound EachRound>
std::unique_ptr<RoundsPairCounter> MakeWord16RoundsCounter(const TestParams& params, Isa /*isa*/,
                                                           int32_t first, int32_t last) {
  return std::make_unique<Word16RoundsCounter<EachRound>>(params, first, last);
}

}  // namespace avalanche
