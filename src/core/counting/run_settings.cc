#include "core/counting/run_settings.h"

#include "core/common/checked.h"
#include "core/common/errors.h"

namespace avalanche {

RunSettings RunSettingsFor(int32_t block_bits, int32_t key_bits, int32_t max_blocks,
                           int32_t max_keys, int32_t rounds) {
  RunSettings params;
  params.BlockBits = block_bits;
  params.BlockBytes = CheckedAdd(block_bits, 7) / 8;
  params.KeyBits = key_bits;
  params.KeyBytes = CheckedAdd(key_bits, 7) / 8;
  params.BlockCount = max_blocks < 1 ? kNoLimit : max_blocks;
  params.KeyCount = max_keys < 1 ? kNoLimit : max_keys;
  params.Rounds = rounds;
  return params;
}

int32_t PairCount(const RunSettings& params) {
  if (params.FirstPair == 0 && params.EndPair < 0) {
    return CheckedMul(params.BlockCount, params.KeyCount);
  }
  const int64_t pairs = EndPairOf(params) - params.FirstPair;
  if (pairs < 0) throw RangeError();
  if (pairs > INT32_MAX) throw IntOverflowError();
  return static_cast<int32_t>(pairs);
}

int32_t TrialCount(const RunSettings& params) {
  return CheckedMul(PairCount(params), CheckedAdd(params.BlockBits, params.KeyBits));
}

int64_t EncryptionCount(const RunSettings& params) {
  return (EndPairOf(params) - params.FirstPair) * (int64_t{params.BlockBits} + params.KeyBits + 2);
}

}  // namespace avalanche
