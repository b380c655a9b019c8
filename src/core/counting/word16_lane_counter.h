// The pair counter of a 16-bit primitive with a batch form (see
// core/primitives/word16_lanes.h): a pair's reference and its trials (up to
// 16 block and 16 key bits) are encrypted in one call of the batch form, one
// lane each, and the trials counted together (ColumnCounters::
// AddWord16Trials). It counts what Word16PairCounter counts.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/common/checked.h"
#include "core/common/cpu.h"
#include "core/counting/column_counters.h"
#include "core/counting/pair_counter_shape.h"
#include "core/counting/pair_counting.h"
#include "core/counting/run_settings.h"
#include "core/counting/word16_lane_words.h"
#include "core/counting/word16_pair_counter.h"
#include "core/primitives/word16_lanes.h"

namespace avalanche {

class Word16LaneCounter final : public PairCounter {
 public:
  // Counts with the code of isa (see IsaRuns) in the batch form and in the
  // counters.
  Word16LaneCounter(const RunSettings& params, Isa isa, Word16Lanes lanes)
      : lanes_(lanes),
        shape_(params),
        isa_(isa),
        compare_mask_(shape_.compared_bits >= 16  ? uint16_t{0xFFFF}
                      : shape_.compared_bits >= 8 ? uint16_t{0xFF}
                                                  : uint16_t{0}),
        block_width_(std::min(shape_.block_bits, 16)),
        key_width_(std::min(shape_.key_bits, 16)),
        lane_words_(word16_lane_words::PaddedWords(
            isa, static_cast<size_t>(1 + block_width_ + key_width_))) {
    // Word 0 is the reference, then the block trials, then the key trials.
    for (int32_t bit = 0; bit < block_width_; ++bit)
      block_flips_[static_cast<size_t>(1 + bit)] = Word16BitMask(bit);
    for (int32_t bit = 0; bit < key_width_; ++bit)
      key_flips_[static_cast<size_t>(1 + block_width_ + bit)] = Word16BitMask(bit);
  }

  void CountPair(const uint8_t* block, const uint8_t* key, ColumnCounters& counters) override {
    Spread(block, key);
    lanes_(isa_, blocks_.data(), keys_.data(), outputs_.data(), lane_words_, shape_.rounds);
    Count(counters);
  }

  // For a primitive whose rounds iterate (Word16Forms::rounds_iterate): counts
  // the pair into counters[i] as CountPair counts it at first + i rounds, for
  // every counter, from one pass through the rounds. The settings' round
  // count is not read.
  void CountRounds(const uint8_t* block, const uint8_t* key, uint8_t first,
                   std::span<ColumnCounters* const> counters) {
    Spread(block, key);
    lanes_(isa_, blocks_.data(), keys_.data(), outputs_.data(), lane_words_, first);
    for (size_t i = 0; i < counters.size(); ++i) {
      if (i > 0) lanes_(isa_, outputs_.data(), keys_.data(), outputs_.data(), lane_words_, 1);
      Count(*counters[i]);
    }
  }

 private:
  void Spread(const uint8_t* block, const uint8_t* key) {
    word16_lane_words::Spread(isa_, Word16Of(block, shape_.block_bytes),
                              Word16Of(key, shape_.key_bytes), block_flips_.data(),
                              key_flips_.data(), blocks_.data(), keys_.data());
  }

  // Counts the trials of outputs_ against its reference and closes the pair.
  void Count(ColumnCounters& counters) {
    word16_lane_words::Differences(isa_, outputs_.data(), compare_mask_, diffs_.data());
    if (shape_.block_bits <= 16) {
      // The key's columns follow the block's.
      counters.AddWord16Trials(0, diffs_.data(), block_width_ + key_width_);
    } else {
      counters.AddWord16Trials(0, diffs_.data(), block_width_);
      CountPassedBits(shape_, 16, counters);
      counters.AddWord16Trials(shape_.block_bits, diffs_.data() + block_width_, key_width_);
    }
    CountIgnoredKeyBits(shape_, 16, counters);
    counters.EndPair();
  }

  static constexpr size_t kWords = word16_lane_words::kWords;

  Word16Lanes lanes_;
  PairShape shape_;
  Isa isa_;
  uint16_t compare_mask_;
  int32_t block_width_;
  int32_t key_width_;
  // The pair's words with the padding that costs the batch form nothing:
  // copies of the reference's, whose results are not read.
  size_t lane_words_;
  alignas(64) std::array<uint16_t, kWords> block_flips_{};
  alignas(64) std::array<uint16_t, kWords> key_flips_{};
  alignas(64) std::array<uint16_t, kWords> blocks_{};
  alignas(64) std::array<uint16_t, kWords> keys_{};
  alignas(64) std::array<uint16_t, kWords> outputs_{};
  alignas(64) std::array<uint16_t, word16_lane_words::kTrials> diffs_{};
};

// The round-sweep counter of such a primitive: Word16LaneCounter::CountRounds
// for every round count from first to last.
class Word16LaneRoundsCounter final : public RoundsPairCounter {
 public:
  Word16LaneRoundsCounter(const RunSettings& params, Isa isa, Word16Lanes lanes, int32_t first,
                          int32_t last)
      : counter_(params, isa, lanes), first_(static_cast<uint8_t>(RangeChecked(first, 0, 255))) {
    RangeChecked(last, first, 255);
  }

  void CountPair(const uint8_t* block, const uint8_t* key,
                 std::span<ColumnCounters* const> counters) override {
    counter_.CountRounds(block, key, first_, counters);
  }

 private:
  Word16LaneCounter counter_;
  uint8_t first_;
};

}  // namespace avalanche
