#include "core/counting/pair_counting.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/common/errors.h"
#include "core/counting/bits.h"
#include "core/counting/pair_counter_shape.h"
#include "core/counting/trials_one_by_one.h"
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
