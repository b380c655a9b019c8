/*
 * Fills RunSettings from the caller's values without range checks; FirstPair and EndPair keep
 * their defaults, so the settings span all pairs.
 */
#include "core/counting/run_settings.h"

#include "core/common/checked.h"

namespace avalanche {

RunSettings RunSettingsFor(int32_t block_bits, int32_t key_bits, int32_t max_blocks,
                           int32_t max_keys, int32_t rounds) {
  RunSettings params;
  params.BlockBits = block_bits;
  // Rounds up to whole bytes: 12 bits give 19 / 8 = 2.
  params.BlockBytes = CheckedAdd(block_bits, 7) / 8;
  params.KeyBits = key_bits;
  params.KeyBytes = CheckedAdd(key_bits, 7) / 8;
  params.BlockCount = max_blocks < 1 ? kNoLimit : max_blocks;
  params.KeyCount = max_keys < 1 ? kNoLimit : max_keys;
  params.Rounds = rounds;
  return params;
}

}  // namespace avalanche
