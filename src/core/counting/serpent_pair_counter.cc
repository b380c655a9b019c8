#include "core/counting/serpent_pair_counter.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "core/counting/column_counters.h"
#include "core/counting/pair_counter_shape.h"
#include "core/primitives/serpent/serpent_fast.h"

namespace avalanche {
namespace {

// "Serpent(full)": 128-bit blocks from bytes 0..15, 256-bit keys from key
// bytes 0..31. The block trials share the pair's key, so its round keys are
// made once; the key trials' round keys come from the key's own prekeys
// (FlippedKeyRoundKeys) and are kept for the pairs of the same key that
// follow, which the counting hands over in a row (TakesPairsByKey): in a
// run of 32 rounds they took half of the time when made for every pair.
// Encryptions run kBatch at a time.
class SerpentPairCounter final : public PairCounter {
 public:
  SerpentPairCounter(const RunSettings& params, Isa isa)
      : shape_(params),
        isa_(isa),
        round_keys_(serpent::RoundKeysUsed(shape_.rounds)),
        block_trials_(std::min(shape_.block_bits, 128)),
        key_trials_(std::min(shape_.key_bits, serpent::kKeyBits)),
        block_flips_(static_cast<size_t>(block_trials_ + serpent::kLanes) / serpent::kLanes),
        flipped_keys_(static_cast<size_t>(key_trials_ + serpent::kLanes - 1) / serpent::kLanes) {
    for (int32_t item = 1; item <= block_trials_; ++item) {
      const auto bit = static_cast<uint32_t>(item - 1);
      const auto i = static_cast<size_t>(item);
      block_flips_[i / serpent::kLanes].words[bit / 32][i % serpent::kLanes] = 1U << (bit % 32);
    }
    for (size_t a = 0; a < 4; ++a) {
      const int32_t bits = std::clamp(shape_.compared_bits - 32 * static_cast<int32_t>(a), 0, 32);
      compare_mask_[a] = bits == 32 ? ~0U : (1U << bits) - 1U;
    }
  }

  size_t HeldBytes() const override {
    return block_flips_.size() * sizeof(serpent::LaneBlocks) +
           flipped_keys_.size() * sizeof(serpent::LaneSubKeys);
  }

  // Its only failure is a count past its limit at a flush, the same error
  // at whichever pair it comes.
  bool TakesPairsByKey() const override { return true; }

  void CountPair(const uint8_t* block, const uint8_t* key, ColumnCounters& counters) override {
    SerpentBlock plain{};
    SerpentKey key_bytes{};
    std::copy_n(block, std::min(shape_.block_bytes, 16), plain.begin());
    std::copy_n(key, std::min(shape_.key_bytes, 32), key_bytes.begin());
    if (!has_key_ || key_bytes != key_) {
      serpent::KeySchedule(isa_, key_bytes, round_keys_, prekeys_, sub_keys_);
      MakeFlippedKeys();
      key_ = key_bytes;
      has_key_ = true;
    }
    for (size_t a = 0; a < 4; ++a) {
      plain_[a] = uint32_t{plain[4 * a]} | uint32_t{plain[4 * a + 1]} << 8U |
                  uint32_t{plain[4 * a + 2]} << 16U | uint32_t{plain[4 * a + 3]} << 24U;
    }
    CountBlockTrials(counters);
    CountPassedBits(shape_, 128, counters);
    CountKeyTrials(counters);
    CountIgnoredKeyBits(shape_, serpent::kKeyBits, counters);
    counters.EndPair();
  }

 private:
  static constexpr int32_t kBatch = 8 * serpent::kLanes;
  static constexpr size_t kBatchGroups = kBatch / serpent::kLanes;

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
  void CountBlockTrials(ColumnCounters& counters) {
    const int32_t items = block_trials_ + 1;
    for (int32_t first = 0; first < items; first += kBatch) {
      const size_t groups = GroupsFor(items - first);
      const auto first_group = static_cast<size_t>(first / serpent::kLanes);
      const std::array<uint32_t, 4> plain = plain_;
      for (size_t g = 0; g < groups; ++g) {
        const serpent::LaneBlocks& flips = block_flips_[first_group + g];
        serpent::LaneBlocks blocks;
        for (size_t a = 0; a < 4; ++a) {
          for (size_t l = 0; l < serpent::kLanes; ++l)
            blocks.words[a][l] = plain[a] ^ flips.words[a][l];
        }
        groups_[g] = blocks;
      }
      const int32_t end = std::min(first + kBatch, items);
      serpent::EncryptLanes(isa_, sub_keys_, std::span(groups_.data(), groups), shape_.rounds);
      if (first == 0) {
        for (size_t a = 0; a < 4; ++a) reference_[a] = groups_[0].words[a][0];
      }
      // Item i is lane i mod 8 of group (i - first) div 8, a trial of column
      // i - 1; the reference (item 0) is no trial.
      const int32_t begin = first == 0 ? 1 : 0;
      CountGroups(groups, first + begin - 1, begin, end - first, counters);
    }
  }

  void MakeFlippedKeys() {
    if (key_trials_ == 0) return;
    serpent::PrepareFlipBase(prekeys_, round_keys_, flip_base_);
    for (size_t g = 0; g < flipped_keys_.size(); ++g) {
      serpent::FlippedKeyRoundKeys(isa_, flip_base_, static_cast<int32_t>(serpent::kLanes * g),
                                   round_keys_, flipped_keys_[g]);
    }
  }

  void CountKeyTrials(ColumnCounters& counters) {
    for (int32_t first = 0; first < key_trials_; first += kBatch) {
      const size_t groups = GroupsFor(key_trials_ - first);
      FillWithPlain(groups);
      const auto first_group = static_cast<size_t>(first / serpent::kLanes);
      serpent::EncryptLanes(
          isa_, std::span<const serpent::LaneSubKeys>(&flipped_keys_[first_group], groups),
          std::span(groups_.data(), groups), shape_.rounds);
      const int32_t end = std::min(first + kBatch, key_trials_);
      CountGroups(groups, shape_.block_bits + first, 0, end - first, counters);
    }
  }

  // Lanes begin .. end - 1 of the first `groups` groups taken one after the
  // other (end at most 8 * groups), trials of columns first_column on.
  void CountGroups(size_t groups, int32_t first_column, int32_t begin, int32_t end,
                   ColumnCounters& counters) const {
    std::array<const ColumnCounters::LaneWords*, kBatchGroups> outputs;
    for (size_t g = 0; g < groups; ++g) outputs[g] = &groups_[g].words;
    const int32_t last_end = end - serpent::kLanes * static_cast<int32_t>(groups - 1);
    counters.AddLaneTrials(first_column, std::span(outputs.data(), groups), begin, last_end,
                           reference_, compare_mask_);
  }

  PairShape shape_;
  Isa isa_;
  int round_keys_;
  int32_t block_trials_;
  int32_t key_trials_;
  std::array<uint32_t, 4> compare_mask_{};
  std::array<uint32_t, 4> plain_{};
  std::array<uint32_t, 4> reference_{};
  serpent::Prekeys prekeys_{};
  SerpentSubKeys sub_keys_{};
  serpent::FlipBase flip_base_{};
  std::array<serpent::LaneBlocks, kBatchGroups> groups_{};
  // What each block trial inverts of the block, item by item (see
  // CountBlockTrials): one xor per word makes a whole batch.
  std::vector<serpent::LaneBlocks> block_flips_;
  // The round keys of every key trial of key_, made once for its pairs.
  std::vector<serpent::LaneSubKeys> flipped_keys_;
  SerpentKey key_{};
  bool has_key_ = false;
};

}  // namespace

std::unique_ptr<PairCounter> MakeSerpentPairCounter(const RunSettings& params, Isa isa) {
  return std::make_unique<SerpentPairCounter>(params, isa);
}

}  // namespace avalanche
