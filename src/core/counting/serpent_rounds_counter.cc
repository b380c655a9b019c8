/*
 * Counts a pair's trials for a whole range of Serpent round counts while taking each batch of
 * trials through the rounds once. CountPair loads the pair, rebuilds the key schedules only when
 * the key changes, then runs the block trials and the key trials through
 * serpent::ThroughEachRound, whose callback counts the batch into the counter of each round count.
 * The block trials must come first, because they store the reference outputs that both passes
 * compare with. Batches, references and schedules are members, so one object cannot count two
 * pairs at the same time.
 */
#include "core/counting/serpent_rounds_counter.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "core/common/checked.h"
#include "core/counting/column_counters.h"
#include "core/counting/pair_counter_shape.h"
#include "core/primitives/serpent/serpent_fast.h"
#include "core/primitives/serpent/serpent_rounds.h"

namespace avalanche {
namespace {

// As SerpentPairCounter (serpent_pair_counter.cc) counts a pair, but with
// every batch of trials taken through the round counts of the range one after
// the other and counted after each: the round keys are those of the last
// count, which hold those of every shorter one.
class SerpentRoundsCounter final : public RoundsPairCounter {
 public:
  // Members are initialised in the order of their declaration, so shape_, first_ and last_ must
  // stay declared ahead of the fields computed from them. references_ gets one entry per round
  // count: a range of 3 to 5 needs 3.
  SerpentRoundsCounter(const RunSettings& params, Isa isa, int32_t first, int32_t last)
      : shape_(params),
        isa_(isa),
        first_(RangeChecked(first, 0, serpent::kSameOutputFrom)),
        last_(RangeChecked(last, first, serpent::kSameOutputFrom)),
        round_keys_(serpent::RoundKeysUsed(static_cast<uint8_t>(last_))),
        block_trials_(std::min(shape_.block_bits, 128)),
        key_trials_(std::min(shape_.key_bits, serpent::kKeyBits)),
        references_(static_cast<size_t>(last_ - first_ + 1)) {
    // Spreads the compared bits over four words: 40 bits give the masks ~0, 0xFF, 0 and 0. A full
    // word is handled apart because shifting a 32-bit value by 32 is undefined.
    for (size_t a = 0; a < 4; ++a) {
      const int32_t bits = std::clamp(shape_.compared_bits - 32 * static_cast<int32_t>(a), 0, 32);
      compare_mask_[a] = bits == 32 ? ~0U : (1U << bits) - 1U;
    }
  }

  void CountPair(const uint8_t* block, const uint8_t* key,
                 std::span<ColumnCounters* const> counters) override {
    SerpentBlock plain{};
    SerpentKey key_bytes{};
    std::copy_n(block, std::min(shape_.block_bytes, 16), plain.begin());
    std::copy_n(key, std::min(shape_.key_bytes, 32), key_bytes.begin());
    if (!key_ || *key_ != key_bytes) PrepareKey(key_bytes);
    // Byte 0 goes to the lowest bits of word 0, so block bit b is bit b % 32 of word b / 32, which
    // the flips in CountBlockTrials rely on.
    for (size_t a = 0; a < 4; ++a) {
      plain_[a] = uint32_t{plain[4 * a]} | uint32_t{plain[4 * a + 1]} << 8U |
                  uint32_t{plain[4 * a + 2]} << 16U | uint32_t{plain[4 * a + 3]} << 24U;
    }
    CountBlockTrials(counters);
    for (ColumnCounters* c : counters) CountPassedBits(shape_, 128, *c);
    CountKeyTrials(counters);
    for (ColumnCounters* c : counters) {
      CountIgnoredKeyBits(shape_, serpent::kKeyBits, *c);
      c->EndPair();
    }
  }

  // A key's schedules serve every pair of that key.
  bool TakesPairsByKey() const override { return true; }
  size_t HeldBytes() const override { return key_lanes_.size() * sizeof(serpent::LaneSubKeys); }

 private:
  // groups_ has two entries, so a batch may not be larger than two groups of lanes.
  static constexpr int32_t kBatch = 2 * serpent::kLanes;

  // The round keys of key and of every key trial's key, kept until the key
  // changes.
  void PrepareKey(const SerpentKey& key) {
    serpent::KeySchedule(isa_, key, round_keys_, prekeys_, sub_keys_);
    if (key_trials_ > 0) {
      serpent::PrepareFlipBase(prekeys_, round_keys_, flip_base_);
      // Rounds up to whole groups: with 8 lanes, 20 key trials take 3 groups, and CountKeyTrials
      // leaves the last 4 lanes uncounted.
      key_lanes_.resize(static_cast<size_t>(key_trials_ + serpent::kLanes - 1) / serpent::kLanes);
      for (size_t g = 0; g < key_lanes_.size(); ++g) {
        serpent::FlippedKeyRoundKeys(isa_, flip_base_, static_cast<int32_t>(8 * g), round_keys_,
                                     key_lanes_[g]);
      }
    }
    key_ = key;
  }

  void FillWithPlain(size_t groups) {
    for (size_t g = 0; g < groups; ++g) {
      for (size_t a = 0; a < 4; ++a) groups_[g].words[a].fill(plain_[a]);
    }
  }

  size_t GroupsFor(int32_t items) const {
    return static_cast<size_t>(std::min(items, kBatch) + serpent::kLanes - 1) / serpent::kLanes;
  }

  // Item 0 is the reference (lane 0 of the first batch), item t the block
  // with bit t - 1 inverted.
  void CountBlockTrials(std::span<ColumnCounters* const> counters) {
    const int32_t items = block_trials_ + 1;
    for (int32_t first = 0; first < items; first += kBatch) {
      const size_t groups = GroupsFor(items - first);
      FillWithPlain(groups);
      const int32_t end = std::min(first + kBatch, items);
      for (int32_t item = std::max(first, 1); item < end; ++item) {
        const auto bit = static_cast<uint32_t>(item - 1);
        const auto slot = static_cast<size_t>(item - first);
        // For example, item 42 inverts bit 41: in the batch that starts at 32 it has slot 10, so
        // it is lane 2 of group 1, and the flip hits bit 9 of word 1.
        groups_[slot / serpent::kLanes].words[bit / 32][slot % serpent::kLanes] ^= 1U << (bit % 32);
      }
      const std::span batch(groups_.data(), groups);
      serpent::ThroughEachRound(isa_, sub_keys_, batch, first_, last_, [&](size_t i) {
        // Stored before the loop below, which already compares the other lanes of this batch with
        // it.
        if (first == 0) {
          for (size_t a = 0; a < 4; ++a) references_[i][a] = groups_[0].words[a][0];
        }
        for (size_t g = 0; g < groups; ++g) {
          const int32_t group_first = first + static_cast<int32_t>(serpent::kLanes * g);
          // Only the very first group begins at lane 1, to skip the reference. An item's column is
          // its number less 1, so the group from item 8 starts at column 7. With 128 block trials
          // the last batch holds item 128 alone and lane_end is 1.
          const int32_t begin = std::max(group_first, 1) - group_first;
          const int32_t lane_end = std::min(end - group_first, serpent::kLanes);
          counters[i]->AddLaneTrials(group_first + begin - 1, groups_[g].words, begin, lane_end,
                                     references_[i], compare_mask_);
        }
      });
    }
  }

  void CountKeyTrials(std::span<ColumnCounters* const> counters) {
    if (key_trials_ == 0) return;
    for (int32_t first = 0; first < key_trials_; first += kBatch) {
      const size_t groups = GroupsFor(key_trials_ - first);
      FillWithPlain(groups);
      const int32_t end = std::min(first + kBatch, key_trials_);
      // first is a multiple of kBatch, so the division is exact: the batch from trial 16 starts at
      // group 2 with 8 lanes.
      const std::span<const serpent::LaneSubKeys> keys(key_lanes_.data() + first / serpent::kLanes,
                                                       groups);
      serpent::ThroughEachRound(
          isa_, keys, std::span(groups_.data(), groups), first_, last_, [&](size_t i) {
            for (size_t g = 0; g < groups; ++g) {
              const int32_t group_first = first + static_cast<int32_t>(serpent::kLanes * g);
              // Key columns follow all block_bits columns, also those past the 128 that are
              // encrypted.
              counters[i]->AddLaneTrials(shape_.block_bits + group_first, groups_[g].words, 0,
                                         std::min(end - group_first, serpent::kLanes),
                                         references_[i], compare_mask_);
            }
          });
    }
  }

  PairShape shape_;
  Isa isa_;
  int32_t first_;
  int32_t last_;
  int round_keys_;
  int32_t block_trials_;
  int32_t key_trials_;
  std::array<uint32_t, 4> compare_mask_{};
  std::array<uint32_t, 4> plain_{};
  std::vector<std::array<uint32_t, 4>> references_;
  serpent::Prekeys prekeys_{};
  SerpentSubKeys sub_keys_{};
  serpent::FlipBase flip_base_{};
  std::array<serpent::LaneBlocks, 2> groups_{};
  std::optional<SerpentKey> key_;                // the key the schedules are of
  std::vector<serpent::LaneSubKeys> key_lanes_;  // group g: key trials 8g .. 8g + 7
};

}  // namespace

std::unique_ptr<RoundsPairCounter> MakeSerpentRoundsCounter(const RunSettings& params, Isa isa,
                                                            int32_t first, int32_t last) {
  return std::make_unique<SerpentRoundsCounter>(params, isa, first, last);
}

}  // namespace avalanche
