/*
 * Counts, for one block and key at a time, how Serpent's output answers to inverting single input
 * bits. CountPair expands the key, then runs the block trials and after them the key trials,
 * handing each group of outputs to the ColumnCounters together with the reference output. Both
 * kinds of trial go through the same two-group buffer in batches and differ in where their round
 * keys come from. The key trials read the prekeys, plain words and reference that the earlier
 * steps leave in the members, so the order inside CountPair matters.
 */
#include "core/primitives/serpent/serpent_pair_counter.h"

#include <algorithm>
#include <array>
#include <span>

#include "core/counting/column_counters.h"
#include "core/counting/pair_counter_shape.h"
#include "core/primitives/serpent/serpent_fast.h"

namespace avalanche {
namespace {

// "Serpent(full)": 128-bit blocks from bytes 0..15, 256-bit keys from key
// bytes 0..31. The block trials share the pair's key, so its round keys are
// made once; the key trials' round keys come from the key's own prekeys
// (FlippedKeyRoundKeys); encryptions run sixteen at a time.
class SerpentPairCounter final : public PairCounter {
 public:
  SerpentPairCounter(const RunSettings& params, Isa isa)
      : shape_(params),
        isa_(isa),
        round_keys_(serpent::RoundKeysUsed(shape_.rounds)),
        block_trials_(std::min(shape_.block_bits, 128)),
        key_trials_(std::min(shape_.key_bits, serpent::kKeyBits)) {
    for (size_t a = 0; a < 4; ++a) {
      // Splits the compared bits over the four words: 40 bits give 32, 8, 0 and 0, so the masks
      // are all ones, 0xFF, 0 and 0. A full word is handled apart because shifting a 32-bit value
      // by 32 is undefined.
      const int32_t bits = std::clamp(shape_.compared_bits - 32 * static_cast<int32_t>(a), 0, 32);
      compare_mask_[a] = bits == 32 ? ~0U : (1U << bits) - 1U;
    }
  }

  void CountPair(const uint8_t* block, const uint8_t* key, ColumnCounters& counters) override {
    // Zero-filled first, so a block or key shorter than Serpent's is padded with zero bytes at its
    // end.
    SerpentBlock plain{};
    SerpentKey key_bytes{};
    std::copy_n(block, std::min(shape_.block_bytes, 16), plain.begin());
    std::copy_n(key, std::min(shape_.key_bytes, 32), key_bytes.begin());
    serpent::KeySchedule(isa_, key_bytes, round_keys_, prekeys_, sub_keys_);
    for (size_t a = 0; a < 4; ++a) {
      // Low byte first: bytes 01 02 03 04 become 0x04030201, so bit i of the block is bit i mod 32
      // of word i div 32.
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
  static constexpr int32_t kBatch = 2 * serpent::kLanes;

  // EncryptLanes overwrites groups_ with its output, so every batch has to start from the plain
  // words again.
  void FillWithPlain(size_t groups) {
    for (size_t g = 0; g < groups; ++g) {
      for (size_t a = 0; a < 4; ++a) groups_[g].words[a].fill(plain_[a]);
    }
  }

  // Rounds up to whole groups, at most one batch: 1 item needs 1 group, 9 items need 2.
  size_t GroupsFor(int32_t items) const {
    return static_cast<size_t>(std::min(items, kBatch) + serpent::kLanes - 1) / serpent::kLanes;
  }

  // Item 0 is the reference (lane 0 of the first batch), item t the block
  // with bit t - 1 inverted.
  void CountBlockTrials(ColumnCounters& counters) {
    // The reference adds one item, so even with no block trials one batch runs and sets
    // reference_, which the key trials need.
    const int32_t items = block_trials_ + 1;
    for (int32_t first = 0; first < items; first += kBatch) {
      const size_t groups = GroupsFor(items - first);
      FillWithPlain(groups);
      const int32_t end = std::min(first + kBatch, items);
      for (int32_t item = std::max(first, 1); item < end; ++item) {
        const auto bit = static_cast<uint32_t>(item - 1);
        const auto slot = static_cast<size_t>(item - first);
        // Item 42 falls in the batch from 32: slot 10 is group 1, lane 2, and its bit 41 is bit 9
        // of word 1.
        groups_[slot / serpent::kLanes].words[bit / 32][slot % serpent::kLanes] ^= 1U << (bit % 32);
      }
      serpent::EncryptLanes(isa_, sub_keys_, std::span(groups_.data(), groups), shape_.rounds);
      // Taken before the counting below, since the trials of this same batch are already counted
      // against it.
      if (first == 0) {
        for (size_t a = 0; a < 4; ++a) reference_[a] = groups_[0].words[a][0];
      }
      // Item i is lane i mod 8 of group (i - first) div 8, a trial of column
      // i - 1; the reference (item 0) is no trial.
      for (size_t g = 0; g < groups; ++g) {
        const int32_t group_first = first + static_cast<int32_t>(serpent::kLanes * g);
        // Only the very first group starts at lane 1, with column 0; the group from item 8 starts
        // at lane 0 with column 7.
        const int32_t begin = std::max(group_first, 1) - group_first;
        // Lanes past the last item hold encryptions of the unchanged block and must not be
        // counted.
        const int32_t lane_end = std::min(end - group_first, serpent::kLanes);
        CountGroup(g, group_first + begin - 1, begin, lane_end, counters);
      }
    }
  }

  void CountKeyTrials(ColumnCounters& counters) {
    if (key_trials_ == 0) return;
    serpent::PrepareFlipBase(prekeys_, round_keys_, flip_base_);
    for (int32_t first = 0; first < key_trials_; first += kBatch) {
      const size_t groups = GroupsFor(key_trials_ - first);
      for (size_t g = 0; g < groups; ++g) {
        // Lane j of group g gets the key with bit first + 8g + j inverted. Lanes beyond
        // key_trials_ are encrypted too, but the end passed to CountGroup leaves them out.
        serpent::FlippedKeyRoundKeys(isa_, flip_base_, first + static_cast<int32_t>(8 * g),
                                     round_keys_, lane_keys_[g]);
      }
      FillWithPlain(groups);
      serpent::EncryptLanes(isa_, std::span<const serpent::LaneSubKeys>(lane_keys_.data(), groups),
                            std::span(groups_.data(), groups), shape_.rounds);
      const int32_t end = std::min(first + kBatch, key_trials_);
      for (size_t g = 0; g < groups; ++g) {
        const int32_t group_first = first + static_cast<int32_t>(serpent::kLanes * g);
        // Key columns start after all block_bits columns, not after block_trials_, so they keep
        // their place when the block is wider than 128 bits.
        CountGroup(g, shape_.block_bits + group_first, 0,
                   std::min(end - group_first, serpent::kLanes), counters);
      }
    }
  }

  // Lanes begin .. end - 1 of group g, trials of columns first_column on.
  void CountGroup(size_t g, int32_t first_column, int32_t begin, int32_t end,
                  ColumnCounters& counters) const {
    counters.AddLaneTrials(first_column, groups_[g].words, begin, end, reference_, compare_mask_);
  }

  // Declared first because the initializers of the members below read it, and members are
  // initialized in declaration order.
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
  std::array<serpent::LaneBlocks, 2> groups_{};
  std::array<serpent::LaneSubKeys, 2> lane_keys_{};
};

}  // namespace

std::unique_ptr<PairCounter> MakeSerpentPairCounter(const RunSettings& params, Isa isa) {
  return std::make_unique<SerpentPairCounter>(params, isa);
}

}  // namespace avalanche
