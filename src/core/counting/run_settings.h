// The parameters of one test run.
#pragma once

#include <cstdint>

namespace avalanche {

// A count that stands for "no limit": every whole block (key) of a file.
inline constexpr int32_t kNoLimit = INT32_MAX;

struct RunSettings {
  int32_t BlockBits = 0;   // 8..512
  int32_t BlockBytes = 0;  // (BlockBits + 7) div 8
  int32_t KeyBits = 0;     // 8..512
  int32_t KeyBytes = 0;    // (KeyBits + 7) div 8
  int32_t BlockCount = 0;  // at least 1; lowered to the file's whole blocks in load mode
  int32_t KeyCount = 0;    // likewise for keys
  int32_t Rounds = 0;      // 1..128
  // The pairs counted, as places in the pair order (block outer, key inner,
  // from 0): FirstPair up to EndPair, EndPair excluded; an EndPair below 0
  // stands for BlockCount * KeyCount. A shard of a run counts a part of its
  // pairs on the same sets; the figures of counts that were merged say how
  // many pairs they hold this way.
  int64_t FirstPair = 0;
  int64_t EndPair = -1;

  friend bool operator==(const RunSettings&, const RunSettings&) = default;
};

// The output bits a trial compares with its reference: the whole bytes of
// the block, 8 * (BlockBits div 8).
inline int32_t ComparedBits(const RunSettings& params) {
  return 8 * (params.BlockBits / 8);
}

// The end of params' pairs in the pair order: EndPair, or BlockCount *
// KeyCount when that is below 0.
inline int64_t EndPairOf(const RunSettings& params) {
  return params.EndPair >= 0 ? params.EndPair : int64_t{params.BlockCount} * params.KeyCount;
}

// The parameters for the given settings, taken as they are: the byte lengths
// are derived from the bit lengths, and a count below 1 becomes kNoLimit.
RunSettings RunSettingsFor(int32_t block_bits, int32_t key_bits, int32_t max_blocks,
                           int32_t max_keys, int32_t rounds);

}  // namespace avalanche
