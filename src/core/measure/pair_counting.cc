/*
 * Counts which output bits change when each single bit of a block and key is inverted.
 * MakePairCounter picks a counter for the primitive, and each CountPair call encrypts the
 * unchanged input as a reference, compares the trials with it and closes the pair with EndPair.
 * Columns are numbered from 0 here, block bits first and key bits from block_bits on. The 16-bit
 * and Serpent counters skip encryption for input bits the primitive does not read, while the
 * generic one encrypts for every bit.
 */
#include "core/measure/pair_counting.h"

#include <algorithm>
#include <array>
#include <span>

#include "core/common/checked.h"
#include "core/primitives/serpent/serpent_fast.h"
#include "core/primitives/simple/simple_primitives.h"
#include "core/primitives/skipjack2/skipjack2.h"

namespace avalanche {
namespace {

// The lengths every counter works with.
struct Shape {
  explicit Shape(const TestParams& params)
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
  // The narrowing cast loses nothing because PairCountingSupports limits the rounds to 0..255
  // before a counter is made.
  uint8_t rounds;
};

// Block bits past the `width` bits a primitive reads go through it
// unchanged, so inverting one changes that output bit alone, and only when it
// lies in a compared byte: columns width + 1 .. block_bits.
void CountPassedBits(const Shape& shape, int32_t width, ColumnCounters& counters) {
  // With width 16, 20 block bits and 16 compared bits, bits 16 to 19 all count as unchanged. A
  // block no longer than width leaves nothing to do.
  for (int32_t bit = width; bit < shape.block_bits; ++bit) {
    if (bit < shape.compared_bits) {
      counters.AddSingleBit(bit, bit);
    } else {
      counters.AddUnchanged(bit);
    }
  }
}

// Key bits past the `width` bits a primitive reads change nothing.
void CountIgnoredKeyBits(const Shape& shape, int32_t width, ColumnCounters& counters) {
  for (int32_t bit = width; bit < shape.key_bits; ++bit)
    counters.AddUnchanged(shape.block_bits + bit);
}

// Works with any encryptor at the cost of one full encryption per input bit plus the reference: 64
// block bits and 128 key bits take 193 calls.
class GenericPairCounter final : public PairCounter {
 public:
  GenericPairCounter(const TestParams& params, BlockEncryptor encrypt)
      : shape_(params), encrypt_(std::move(encrypt)) {}

  void CountPair(const uint8_t* block, const uint8_t* key, ColumnCounters& counters) override {
    // The buffers start as zeros so that bytes past the configured lengths have a fixed value for
    // the encryptor.
    TWorkBuf plain{};
    TWorkBuf key_buffer{};
    std::copy_n(block, shape_.block_bytes, plain.begin());
    std::copy_n(key, shape_.key_bytes, key_buffer.begin());
    // Encryption overwrites its buffer, so the reference and each trial work on copies and plain
    // stays intact.
    TWorkBuf reference = plain;
    encrypt_(reference, key_buffer, shape_.rounds);
    for (int32_t bit = 0; bit < shape_.block_bits; ++bit) {
      TWorkBuf trial = plain;
      Invert(trial, bit);
      encrypt_(trial, key_buffer, shape_.rounds);
      Count(bit, reference, trial, counters);
    }
    for (int32_t bit = 0; bit < shape_.key_bits; ++bit) {
      TWorkBuf flipped = key_buffer;
      Invert(flipped, bit);
      TWorkBuf trial = plain;
      encrypt_(trial, flipped, shape_.rounds);
      Count(shape_.block_bits + bit, reference, trial, counters);
    }
    counters.EndPair();
  }

 private:
  static void Invert(TWorkBuf& buffer, int32_t bit) {
    // Bits count from the low end of each byte: bit 10 is mask 4 in byte 1.
    buffer[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1U << (bit % 8));
  }

  // Packs the byte differences low byte first, so output bit b lands in bit b % 32 of word b / 32;
  // bit 35 becomes bit 3 of word 1. Sixteen words hold the 512 bits that PairCountingSupports
  // allows at most.
  void Count(int32_t column, const TWorkBuf& reference, const TWorkBuf& trial,
             ColumnCounters& counters) const {
    std::array<uint32_t, 16> diff{};
    const auto bytes = static_cast<size_t>(shape_.compared_bits / 8);
    for (size_t p = 0; p < bytes; ++p) {
      diff[p / 4] |= uint32_t{static_cast<uint8_t>(reference[p] ^ trial[p])} << (8 * (p % 4));
    }
    counters.AddTrial(column, diff.data(), counters.DiffWords());
  }

  Shape shape_;
  BlockEncryptor encrypt_;
};

// The 16-bit primitives: block word byte 0 * 256 + byte 1, the key word
// likewise; the output replaces bytes 0 and 1.
template <uint16_t (*Encrypt)(uint16_t, uint16_t, uint8_t)>
class Word16PairCounter final : public PairCounter {
 public:
  explicit Word16PairCounter(const TestParams& params)
      : shape_(params),
        compare_mask_(shape_.compared_bits >= 16  ? 0xFFFFU
                      : shape_.compared_bits >= 8 ? 0xFFU
                                                  : 0U) {}

  void CountPair(const uint8_t* block, const uint8_t* key, ColumnCounters& counters) override {
    const auto x = Word(block, shape_.block_bytes);
    const auto k = Word(key, shape_.key_bytes);
    const uint16_t reference = Encrypt(x, k, shape_.rounds);
    // A block shorter than 16 bits gets trials only for the bits it has; CountPassedBits then adds
    // nothing.
    const int32_t block_width = std::min(shape_.block_bits, 16);
    for (int32_t bit = 0; bit < block_width; ++bit) {
      Count(bit, reference ^ Encrypt(static_cast<uint16_t>(x ^ WordMask(bit)), k, shape_.rounds),
            counters);
    }
    CountPassedBits(shape_, 16, counters);
    const int32_t key_width = std::min(shape_.key_bits, 16);
    for (int32_t bit = 0; bit < key_width; ++bit) {
      Count(shape_.block_bits + bit,
            reference ^ Encrypt(x, static_cast<uint16_t>(k ^ WordMask(bit)), shape_.rounds),
            counters);
    }
    CountIgnoredKeyBits(shape_, 16, counters);
    counters.EndPair();
  }

 private:
  // Bytes past the configured length are zero in the work buffer.
  static uint16_t Word(const uint8_t* bytes, int32_t length) {
    // A one-byte input has no bytes[1] to read, so the low byte is taken as zero.
    return static_cast<uint16_t>(bytes[0] << 8U | (length > 1 ? bytes[1] : 0U));
  }

  // Buffer bit `bit` (0-based) in the word: byte 0 is the high byte.
  static uint16_t WordMask(int32_t bit) {
    // Bit 0 maps to 0x0100 and bit 8 to 0x0001, matching the byte order in Word.
    return static_cast<uint16_t>(bit < 8 ? 1U << (8 + bit) : 1U << (bit - 8));
  }

  void Count(int32_t column, unsigned word_diff, ColumnCounters& counters) const {
    // Output byte 0 is the high byte of the word.
    const uint32_t diff = ((word_diff >> 8U) | (word_diff & 0xFFU) << 8U) & compare_mask_;
    // With no compared bits the trial is still counted, but with zero difference words.
    counters.AddTrial(column, &diff, compare_mask_ != 0 ? 1 : 0);
  }

  // Has to be declared before compare_mask_, whose initializer reads it.
  Shape shape_;
  uint32_t compare_mask_;
};

// "Serpent(full)": 128-bit blocks from bytes 0..15, 256-bit keys from key
// bytes 0..31. The block trials share the pair's key, so its round keys are
// made once; the key trials' round keys come from the key's own prekeys
// (FlippedKeyRoundKeys); encryptions run sixteen at a time.
class SerpentPairCounter final : public PairCounter {
 public:
  SerpentPairCounter(const TestParams& params, Isa isa)
      : shape_(params),
        isa_(isa),
        round_keys_(serpent::RoundKeysUsed(shape_.rounds)),
        block_trials_(std::min(shape_.block_bits, 128)),
        key_trials_(std::min(shape_.key_bits, serpent::kKeyBits)) {
    // Each mask covers 32 output bits: 40 compared bits give ~0, 0xFF, 0 and 0. A full word is a
    // separate case because shifting a 32-bit value by 32 is undefined.
    for (size_t a = 0; a < 4; ++a) {
      const int32_t bits = std::clamp(shape_.compared_bits - 32 * static_cast<int32_t>(a), 0, 32);
      compare_mask_[a] = bits == 32 ? ~0U : (1U << bits) - 1U;
    }
  }

  // Shorter blocks and keys are padded with zeros, and bytes past 16 and 32 are not read. The
  // order matters: KeySchedule fills the prekeys that the key trials start from, and
  // CountBlockTrials sets the reference they are compared with.
  void CountPair(const uint8_t* block, const uint8_t* key, ColumnCounters& counters) override {
    SerpentBlock plain{};
    SerpentKey key_bytes{};
    std::copy_n(block, std::min(shape_.block_bytes, 16), plain.begin());
    std::copy_n(key, std::min(shape_.key_bytes, 32), key_bytes.begin());
    serpent::KeySchedule(isa_, key_bytes, round_keys_, prekeys_, sub_keys_);
    for (size_t a = 0; a < 4; ++a) {
      // Low byte first, so block bit b is bit b % 32 of word b / 32, which the inversion in
      // CountBlockTrials relies on.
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
  // Must match the two entries of groups_ and lane_keys_, which hold kLanes blocks or keys each.
  static constexpr int32_t kBatch = 2 * serpent::kLanes;

  // EncryptLanes replaces the blocks in place, so each batch has to be filled again.
  void FillWithPlain(size_t groups) {
    for (size_t g = 0; g < groups; ++g) {
      for (size_t a = 0; a < 4; ++a) groups_[g].words[a].fill(plain_[a]);
    }
  }

  // Rounds up to whole groups: with eight lanes, 5 items need one group and 9 need two, and more
  // than a batch is cut to two.
  size_t GroupsFor(int32_t items) const {
    return static_cast<size_t>(std::min(items, kBatch) + serpent::kLanes - 1) / serpent::kLanes;
  }

  // Item 0 is the reference (lane 0 of the first batch), item t the block
  // with bit t - 1 inverted.
  void CountBlockTrials(ColumnCounters& counters) {
    // 128 block bits make 129 items with the reference, so the ninth batch holds a single one.
    const int32_t items = block_trials_ + 1;
    for (int32_t first = 0; first < items; first += kBatch) {
      const size_t groups = GroupsFor(items - first);
      FillWithPlain(groups);
      const int32_t end = std::min(first + kBatch, items);
      for (int32_t item = std::max(first, 1); item < end; ++item) {
        const auto bit = static_cast<uint32_t>(item - 1);
        const auto slot = static_cast<size_t>(item - first);
        // Item 35 falls in the batch starting at 32, so it sits in slot 3, group 0, and has bit 34
        // inverted, which is bit 2 of word 1.
        groups_[slot / serpent::kLanes].words[bit / 32][slot % serpent::kLanes] ^= 1U << (bit % 32);
      }
      serpent::EncryptLanes(isa_, sub_keys_, std::span(groups_.data(), groups), shape_.rounds);
      // The reference must be saved before the counting below, since the other lanes of this first
      // batch are already compared with it.
      if (first == 0) {
        for (size_t a = 0; a < 4; ++a) reference_[a] = groups_[0].words[a][0];
      }
      // Item i is lane i mod 8 of group (i - first) div 8, a trial of column
      // i - 1; the reference (item 0) is no trial.
      for (size_t g = 0; g < groups; ++g) {
        const int32_t group_first = first + static_cast<int32_t>(serpent::kLanes * g);
        // The first group starts at lane 1 with column 0; the group starting at item 8 starts at
        // lane 0 with column 7.
        const int32_t begin = std::max(group_first, 1) - group_first;
        // Lanes past the last item hold plain copies that were encrypted along with the rest and
        // must not be counted.
        const int32_t lane_end = std::min(end - group_first, serpent::kLanes);
        CountGroup(g, group_first + begin - 1, begin, lane_end, counters);
      }
    }
  }

  void CountKeyTrials(ColumnCounters& counters) {
    if (key_trials_ == 0) return;
    // Needed once per pair, since all flipped keys derive from the same prekeys.
    serpent::PrepareFlipBase(prekeys_, round_keys_, flip_base_);
    for (int32_t first = 0; first < key_trials_; first += kBatch) {
      const size_t groups = GroupsFor(key_trials_ - first);
      for (size_t g = 0; g < groups; ++g) {
        // A group's keys start at the bit that its columns start at below, so lane and column stay
        // in step. With 12 key bits the second group starts at bit 8 and only its first four lanes
        // are counted.
        serpent::FlippedKeyRoundKeys(isa_, flip_base_, first + static_cast<int32_t>(8 * g),
                                     round_keys_, lane_keys_[g]);
      }
      // The block is the same in all lanes here; only the round keys differ from lane to lane.
      FillWithPlain(groups);
      serpent::EncryptLanes(isa_, std::span<const serpent::LaneSubKeys>(lane_keys_.data(), groups),
                            std::span(groups_.data(), groups), shape_.rounds);
      const int32_t end = std::min(first + kBatch, key_trials_);
      for (size_t g = 0; g < groups; ++g) {
        const int32_t group_first = first + static_cast<int32_t>(serpent::kLanes * g);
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

  // Must stay ahead of the round key and trial counts, because members are initialized in
  // declaration order and those read it.
  Shape shape_;
  Isa isa_;
  int round_keys_;
  int32_t block_trials_;
  int32_t key_trials_;
  std::array<uint32_t, 4> compare_mask_{};
  std::array<uint32_t, 4> plain_{};
  // Set by CountBlockTrials for the current pair and read again by CountKeyTrials.
  std::array<uint32_t, 4> reference_{};
  serpent::Prekeys prekeys_{};
  SerpentSubKeys sub_keys_{};
  serpent::FlipBase flip_base_{};
  std::array<serpent::LaneBlocks, 2> groups_{};
  std::array<serpent::LaneSubKeys, 2> lane_keys_{};
};

// Provides the exact three-argument signature that the template parameter of Word16PairCounter
// demands.
uint16_t SkipJack2OnProgramTable(uint16_t block, uint16_t key, uint8_t rounds) {
  return SkipJack2Encrypt16(block, key, rounds);
}

}  // namespace

// The byte length must be the bit length rounded up, so 12 bits need 2 bytes. The counters rely on
// these limits for their buffers and for the cast of the rounds.
bool PairCountingSupports(const TestParams& params) {
  const auto lengths_fit = [](int32_t bits, int32_t bytes) {
    return bits >= 1 && bits <= 512 && bytes == (bits + 7) / 8;
  };
  return lengths_fit(params.BlockBits, params.BlockBytes) &&
         lengths_fit(params.KeyBits, params.KeyBytes) && params.Rounds >= 0 && params.Rounds <= 255;
}

// Only the Serpent counter uses isa. Unsupported lengths or rounds throw, as does a primitive
// value outside the cases.
std::unique_ptr<PairCounter> MakePairCounter(const TestParams& params, Primitive primitive,
                                             Isa isa) {
  if (!PairCountingSupports(params)) throw RangeError();
  switch (primitive) {
    case Primitive::kNone:
      // An encryptor that does nothing leaves the block as it is, so a block bit changes only
      // itself and key bits change nothing.
      return MakePairCounter(params, [](TWorkBuf&, const TWorkBuf&, uint8_t) {});
    case Primitive::kIdea:
      return std::make_unique<Word16PairCounter<IdeaEncrypt16>>(params);
    case Primitive::kSkipJackTable:
      return std::make_unique<Word16PairCounter<SkipJackEncrypt16>>(params);
    case Primitive::kRc5:
      return std::make_unique<Word16PairCounter<Rc5Encrypt16>>(params);
    case Primitive::kGost:
      return std::make_unique<Word16PairCounter<GostEncrypt16>>(params);
    case Primitive::kSerpentFull:
      return std::make_unique<SerpentPairCounter>(params, isa);
    case Primitive::kSkipJack2:
      return std::make_unique<Word16PairCounter<SkipJack2OnProgramTable>>(params);
  }
  throw RangeError();
}

std::unique_ptr<PairCounter> MakePairCounter(const TestParams& params, BlockEncryptor encrypt) {
  // Checked here too, because callers can reach this overload directly with an encryptor of their
  // own.
  if (!PairCountingSupports(params)) throw RangeError();
  return std::make_unique<GenericPairCounter>(params, std::move(encrypt));
}

}  // namespace avalanche
