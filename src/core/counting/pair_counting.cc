#include "core/counting/pair_counting.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/common/errors.h"
#include "core/counting/bits.h"
#include "core/counting/pair_counter_shape.h"
#include "core/primitives/primitive_table.h"

namespace avalanche {
namespace {

class GenericPairCounter final : public PairCounter {
 public:
  GenericPairCounter(const RunSettings& params, BlockEncryptor encrypt)
      : shape_(params), encrypt_(std::move(encrypt)) {}

  void CountPair(const uint8_t* block, const uint8_t* key, ColumnCounters& counters) override {
    TWorkBuf plain{};
    TWorkBuf key_buffer{};
    std::copy_n(block, shape_.block_bytes, plain.begin());
    std::copy_n(key, shape_.key_bytes, key_buffer.begin());
    TWorkBuf reference = plain;
    encrypt_(reference, key_buffer, shape_.rounds);
    for (int32_t bit = 0; bit < shape_.block_bits; ++bit) {
      TWorkBuf trial = plain;
      FlipBit(trial, bit + 1);
      encrypt_(trial, key_buffer, shape_.rounds);
      Count(bit, reference, trial, counters);
    }
    for (int32_t bit = 0; bit < shape_.key_bits; ++bit) {
      TWorkBuf flipped = key_buffer;
      FlipBit(flipped, bit + 1);
      TWorkBuf trial = plain;
      encrypt_(trial, flipped, shape_.rounds);
      Count(shape_.block_bits + bit, reference, trial, counters);
    }
    counters.EndPair();
  }

 private:
  void Count(int32_t column, const TWorkBuf& reference, const TWorkBuf& trial,
             ColumnCounters& counters) const {
    std::array<uint32_t, 16> diff{};
    const auto bytes = static_cast<size_t>(shape_.compared_bits / 8);
    for (size_t p = 0; p < bytes; ++p) {
      diff[p / 4] |= uint32_t{static_cast<uint8_t>(reference[p] ^ trial[p])} << (8 * (p % 4));
    }
    counters.AddTrial(column, diff.data(), counters.DiffWords());
  }

  PairShape shape_;
  BlockEncryptor encrypt_;
};

}  // namespace

bool PairCountingSupports(const RunSettings& params) {
  const auto lengths_fit = [](int32_t bits, int32_t bytes) {
    return bits >= 1 && bits <= 512 && bytes == (bits + 7) / 8;
  };
  return lengths_fit(params.BlockBits, params.BlockBytes) &&
         lengths_fit(params.KeyBits, params.KeyBytes) && params.Rounds >= 0 && params.Rounds <= 255;
}

std::unique_ptr<PairCounter> MakePairCounter(const RunSettings& params, Primitive primitive,
                                             Isa isa) {
  if (!PairCountingSupports(params)) throw RangeError();
  if (primitive == Primitive::kNone) {
    return MakePairCounter(params, [](TWorkBuf&, const TWorkBuf&, uint8_t) {});
  }
  return BuiltInPrimitiveOf(primitive).make_pair_counter(params, isa);
}

std::unique_ptr<PairCounter> MakePairCounter(const RunSettings& params, BlockEncryptor encrypt) {
  if (!PairCountingSupports(params)) throw RangeError();
  return std::make_unique<GenericPairCounter>(params, std::move(encrypt));
}

}  // namespace avalanche
