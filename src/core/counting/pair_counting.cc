/*
 * Picks and builds the counter that turns one (block, key) pair into column counts. The
 * primitive's table entry selects a 16-bit-lane counter, a Serpent counter or, when it offers no
 * fast form, a fallback that calls an encryption function for each trial. Counters for a range of
 * rounds come from the same entries, but have no such fallback.
 */
#include "core/counting/pair_counting.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/common/errors.h"
#include "core/counting/bits.h"
#include "core/counting/pair_counter_shape.h"
#include "core/counting/serpent_pair_counter.h"
#include "core/counting/serpent_rounds_counter.h"
#include "core/counting/trials_one_by_one.h"
#include "core/counting/word16_lane_counter.h"
#include "core/primitives/primitive_table.h"

namespace avalanche {
namespace {

class GenericPairCounter final : public PairCounter {
 public:
  GenericPairCounter(const RunSettings& params, BlockEncryptor encrypt)
      : shape_(params), encrypt_(std::move(encrypt)) {}

  void CountPair(const uint8_t* block, const uint8_t* key, ColumnCounters& counters) override {
    // Both buffers start zeroed, so the bytes behind a short block or key are the same for every
    // pair.
    TWorkBuf plain{};
    TWorkBuf key_buffer{};
    std::copy_n(block, shape_.block_bytes, plain.begin());
    std::copy_n(key, shape_.key_bytes, key_buffer.begin());
    // Points at the key of the current trial without copying it. The key callback must run before
    // the first encryption, which dereferences this pointer.
    const TWorkBuf* current_key = nullptr;
    CountTrialsOneByOne(
        shape_, plain, key_buffer, [&](const TWorkBuf& k) { current_key = &k; },
        [&](TWorkBuf& b) { encrypt_(b, *current_key, shape_.rounds); }, counters);
  }

 private:
  PairShape shape_;
  BlockEncryptor encrypt_;
};

}  // namespace

bool PairCountingSupports(const RunSettings& params) {
  const auto lengths_fit = [](int32_t bits, int32_t bytes) {
    // Bytes are bits rounded up: 12 bits need (12 + 7) / 8 = 2 bytes, and any other length is
    // refused.
    return bits >= 1 && bits <= 512 && bytes == (bits + 7) / 8;
  };
  // PairShape narrows Rounds to uint8_t, so 256 would otherwise count as 0 rounds.
  return lengths_fit(params.BlockBits, params.BlockBytes) &&
         lengths_fit(params.KeyBits, params.KeyBytes) && params.Rounds >= 0 && params.Rounds <= 255;
}

std::unique_ptr<PairCounter> MakePairCounter(const RunSettings& params, Primitive primitive,
                                             Isa isa) {
  if (!PairCountingSupports(params)) throw RangeError();
  if (primitive == Primitive::kNone) {
    // The empty encryption leaves the block as it is, so no table entry is needed.
    return MakePairCounter(params, [](TWorkBuf&, const TWorkBuf&, uint8_t) {});
  }
  const BuiltInPrimitive& entry = BuiltInPrimitiveOf(primitive);
  switch (entry.fast_forms) {
    case FastForms::kWord16:
      return std::make_unique<Word16LaneCounter>(params, isa, entry.word16.lanes);
    case FastForms::kSerpent:
      return MakeSerpentPairCounter(params, isa);
    case FastForms::kNone:
      break;
  }
  return MakePairCounter(params, entry.encrypt);
}

bool CountsRoundsInOnePass(Primitive primitive) {
  const BuiltInPrimitive& entry = BuiltInPrimitiveOf(primitive);
  return entry.fast_forms == FastForms::kSerpent ||
         (entry.fast_forms == FastForms::kWord16 && entry.word16.rounds_iterate);
}

std::unique_ptr<RoundsPairCounter> MakeRoundsCounter(const RunSettings& params, Primitive primitive,
                                                     Isa isa, int32_t first, int32_t last) {
  // Must come first: below, whatever is not Serpent is taken to have 16-bit lanes.
  if (!CountsRoundsInOnePass(primitive)) throw RangeError();
  const BuiltInPrimitive& entry = BuiltInPrimitiveOf(primitive);
  if (entry.fast_forms == FastForms::kSerpent) {
    return MakeSerpentRoundsCounter(params, isa, first, last);
  }
  return std::make_unique<Word16LaneRoundsCounter>(params, isa, entry.word16.lanes, first, last);
}

std::unique_ptr<PairCounter> MakePairCounter(const RunSettings& params, BlockEncryptor encrypt) {
  if (!PairCountingSupports(params)) throw RangeError();
  return std::make_unique<GenericPairCounter>(params, std::move(encrypt));
}

}  // namespace avalanche
