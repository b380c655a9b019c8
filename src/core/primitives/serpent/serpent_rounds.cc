#include "core/primitives/serpent/serpent_rounds.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "core/common/checked.h"
#include "core/counting/column_counters.h"
#include "core/counting/pair_counter_shape.h"
#include "core/counting/pair_counting.h"
#include "core/primitives/serpent/serpent_rounds_kernels.h"
#include "core/primitives/serpent/serpent_steps.h"
#include "core/primitives/serpent/serpent_tables.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define AVALANCHE_SERPENT_ROUNDS_AVX2 1
#else
#define AVALANCHE_SERPENT_ROUNDS_AVX2 0
#endif

namespace avalanche {
namespace serpent {
namespace {

bool UseAvx2(Isa isa) {
  return AVALANCHE_SERPENT_ROUNDS_AVX2 && IsaRuns(isa, Isa::kAvx2);
}

uint32_t LoadWord(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

uint32_t SubstituteBytes(unsigned row, uint32_t x) {
  const auto& table = tables::SBoxBytes[row];
  return uint32_t{table[x & 0xFFU]} | uint32_t{table[(x >> 8U) & 0xFFU]} << 8U |
         uint32_t{table[(x >> 16U) & 0xFFU]} << 16U | uint32_t{table[x >> 24U]} << 24U;
}

// Word a of round key r of `lane`.
struct SharedKeyWords {
  const SerpentSubKeys& keys;
  uint32_t operator()(size_t r, size_t a, size_t /*lane*/) const {
    return LoadWord(&keys[r][4 * a]);
  }
};

struct LaneKeyWords {
  const LaneSubKeys& keys;
  uint32_t operator()(size_t r, size_t a, size_t lane) const { return keys.words[r][a][lane]; }
};

template <typename KeyWords>
void AddKey(LaneBlocks& blocks, const KeyWords& key, size_t r, size_t lane) {
  for (size_t a = 0; a < 4; ++a) blocks.words[a][lane] ^= key(r, a, lane);
}

template <typename KeyWords>
void PassesPortable(const KeyWords& key, LaneBlocks& blocks, int first_pass, int end_pass) {
  for (size_t lane = 0; lane < kLanes; ++lane) {
    auto& w = blocks.words;
    for (int i = first_pass; i < end_pass; ++i) {
      const auto pass = static_cast<unsigned>(i);
      AddKey(blocks, key, pass, lane);
      for (size_t a = 0; a < 4; ++a) w[a][lane] = SubstituteBytes(pass % 8U, w[a][lane]);
      LinearTransformWords(w[0][lane], w[1][lane], w[2][lane], w[3][lane]);
    }
  }
}

template <typename KeyWords>
void FinishPortable(const KeyWords& key, LaneBlocks& blocks) {
  for (size_t lane = 0; lane < kLanes; ++lane) {
    AddKey(blocks, key, kPasses, lane);
    for (size_t a = 0; a < 4; ++a)
      blocks.words[a][lane] = SubstituteBytes(7, blocks.words[a][lane]);
    AddKey(blocks, key, kPasses + 1, lane);
  }
}

void CheckPasses(int first_pass, int end_pass) {
  RangeChecked(first_pass, 0, kPasses);
  RangeChecked(end_pass, first_pass, kPasses);
}

}  // namespace

void EncryptPasses(Isa isa, const SerpentSubKeys& sub_keys, std::span<LaneBlocks> groups,
                   int first_pass, int end_pass) {
  CheckPasses(first_pass, end_pass);
#if AVALANCHE_SERPENT_ROUNDS_AVX2
  if (UseAvx2(isa)) return rounds_avx2::EncryptPasses(sub_keys, groups, first_pass, end_pass);
#endif
  for (LaneBlocks& blocks : groups)
    PassesPortable(SharedKeyWords{sub_keys}, blocks, first_pass, end_pass);
}

void EncryptPasses(Isa isa, std::span<const LaneSubKeys> sub_keys, std::span<LaneBlocks> groups,
                   int first_pass, int end_pass) {
  CheckPasses(first_pass, end_pass);
  if (sub_keys.size() != groups.size()) throw RangeError();
#if AVALANCHE_SERPENT_ROUNDS_AVX2
  if (UseAvx2(isa)) return rounds_avx2::EncryptPasses(sub_keys, groups, first_pass, end_pass);
#endif
  for (size_t g = 0; g < groups.size(); ++g)
    PassesPortable(LaneKeyWords{sub_keys[g]}, groups[g], first_pass, end_pass);
}

void FinishLanes(Isa isa, const SerpentSubKeys& sub_keys, std::span<LaneBlocks> groups) {
#if AVALANCHE_SERPENT_ROUNDS_AVX2
  if (UseAvx2(isa)) return rounds_avx2::FinishLanes(sub_keys, groups);
#endif
  for (LaneBlocks& blocks : groups) FinishPortable(SharedKeyWords{sub_keys}, blocks);
}

void FinishLanes(Isa isa, std::span<const LaneSubKeys> sub_keys, std::span<LaneBlocks> groups) {
  if (sub_keys.size() != groups.size()) throw RangeError();
#if AVALANCHE_SERPENT_ROUNDS_AVX2
  if (UseAvx2(isa)) return rounds_avx2::FinishLanes(sub_keys, groups);
#endif
  for (size_t g = 0; g < groups.size(); ++g) FinishPortable(LaneKeyWords{sub_keys[g]}, groups[g]);
}

}  // namespace serpent

namespace {

// Takes groups through every round count first .. last (at most
// kSameOutputFrom) in turn, and after each calls at_count(i) with the groups
// holding the outputs of round count first + i.
template <typename Keys, typename AtCount>
void ThroughEachRound(Isa isa, const Keys& keys, std::span<serpent::LaneBlocks> groups,
                      int32_t first, int32_t last, AtCount at_count) {
  int passes_done = 0;
  for (int32_t rounds = first; rounds <= last; ++rounds) {
    const int passes = std::min(rounds, int32_t{serpent::kPasses});
    serpent::EncryptPasses(isa, keys, groups, passes_done, passes);
    passes_done = passes;
    if (rounds > serpent::kPasses) serpent::FinishLanes(isa, keys, groups);
    at_count(static_cast<size_t>(rounds - first));
  }
}

// As SerpentPairCounter (serpent_pair_counter.cc) counts a pair, but with
// every batch of trials taken through the round counts of the range one after
// the other and counted after each: the round keys are those of the last
// count, which hold those of every shorter one.
class SerpentRoundsCounter final : public RoundsPairCounter {
 public:
  SerpentRoundsCounter(const RunSettings& params, Isa isa, int32_t first, int32_t last)
      : shape_(params),
        isa_(isa),
        first_(RangeChecked(first, 0, serpent::kSameOutputFrom)),
        last_(RangeChecked(last, first, serpent::kSameOutputFrom)),
        round_keys_(serpent::RoundKeysUsed(static_cast<uint8_t>(last_))),
        block_trials_(std::min(shape_.block_bits, 128)),
        key_trials_(std::min(shape_.key_bits, serpent::kKeyBits)),
        references_(static_cast<size_t>(last_ - first_ + 1)) {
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
    serpent::KeySchedule(isa_, key_bytes, round_keys_, prekeys_, sub_keys_);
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

 private:
  static constexpr int32_t kBatch = 2 * serpent::kLanes;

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
        groups_[slot / serpent::kLanes].words[bit / 32][slot % serpent::kLanes] ^= 1U << (bit % 32);
      }
      const std::span batch(groups_.data(), groups);
      ThroughEachRound(isa_, sub_keys_, batch, first_, last_, [&](size_t i) {
        if (first == 0) {
          for (size_t a = 0; a < 4; ++a) references_[i][a] = groups_[0].words[a][0];
        }
        for (size_t g = 0; g < groups; ++g) {
          const int32_t group_first = first + static_cast<int32_t>(serpent::kLanes * g);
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
    serpent::PrepareFlipBase(prekeys_, round_keys_, flip_base_);
    for (int32_t first = 0; first < key_trials_; first += kBatch) {
      const size_t groups = GroupsFor(key_trials_ - first);
      for (size_t g = 0; g < groups; ++g) {
        serpent::FlippedKeyRoundKeys(isa_, flip_base_, first + static_cast<int32_t>(8 * g),
                                     round_keys_, lane_keys_[g]);
      }
      FillWithPlain(groups);
      const int32_t end = std::min(first + kBatch, key_trials_);
      const std::span<const serpent::LaneSubKeys> keys(lane_keys_.data(), groups);
      ThroughEachRound(isa_, keys, std::span(groups_.data(), groups), first_, last_, [&](size_t i) {
        for (size_t g = 0; g < groups; ++g) {
          const int32_t group_first = first + static_cast<int32_t>(serpent::kLanes * g);
          counters[i]->AddLaneTrials(shape_.block_bits + group_first, groups_[g].words, 0,
                                     std::min(end - group_first, serpent::kLanes), references_[i],
                                     compare_mask_);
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
  std::array<serpent::LaneSubKeys, 2> lane_keys_{};
};

}  // namespace

void SerpentEncryptEachRound(const TWorkBuf& block, const TWorkBuf& key, uint8_t first,
                             uint8_t last, std::span<TWorkBuf> outputs) {
  RangeChecked(first, uint8_t{0}, last);
  if (outputs.size() < static_cast<size_t>(last - first + 1)) throw RangeError();
  const Isa isa = BestIsa();
  SerpentKey key_bytes;
  std::copy_n(key.begin(), key_bytes.size(), key_bytes.begin());
  serpent::Prekeys prekeys;
  SerpentSubKeys sub_keys;
  serpent::KeySchedule(isa, key_bytes, serpent::kRoundKeyCount, prekeys, sub_keys);
  std::array<serpent::LaneBlocks, 1> lanes{};
  for (size_t a = 0; a < 4; ++a) lanes[0].words[a][0] = serpent::LoadWord(&block[4 * a]);
  // Counts past kSameOutputFrom give its output.
  const int32_t counted_last = std::min(int32_t{last}, serpent::kSameOutputFrom);
  const int32_t counted_first = std::min(int32_t{first}, counted_last);
  std::array<TWorkBuf, serpent::kSameOutputFrom + 1> counted{};
  ThroughEachRound(isa, sub_keys, std::span(lanes), counted_first, counted_last, [&](size_t i) {
    counted[i] = block;
    for (size_t a = 0; a < 4; ++a) {
      const uint32_t word = lanes[0].words[a][0];
      for (size_t b = 0; b < 4; ++b) counted[i][4 * a + b] = static_cast<uint8_t>(word >> (8 * b));
    }
  });
  for (int32_t rounds = first; rounds <= last; ++rounds) {
    outputs[static_cast<size_t>(rounds - first)] =
        counted[static_cast<size_t>(std::min(rounds, counted_last) - counted_first)];
  }
}

std::unique_ptr<RoundsPairCounter> MakeSerpentRoundsCounter(const RunSettings& params, Isa isa,
                                                            int32_t first, int32_t last) {
  return std::make_unique<SerpentRoundsCounter>(params, isa, first, last);
}

}  // namespace avalanche
