/*
 * Runs RunSettingsFor over a table of inputs and compares the derived byte lengths and counts
 * field by field.
 */
#include "core/counting/run_settings.h"

#include <gtest/gtest.h>

namespace avalanche {
namespace {

TEST(RunSettingsTest, ByteLengthsAndUnlimitedCounts) {
  const struct {
    int32_t block_bits, key_bits, max_blocks, max_keys;
    // Expected results: 9 bits take 2 bytes, 511 round up to 64; a limit of 1 stays, while 0, -3
    // and INT32_MIN become kNoLimit.
    int32_t block_bytes, key_bytes, block_count, key_count;
  } cases[] = {
      {128, 256, 100, 1, 16, 32, 100, 1},
      {12, 8, 0, -3, 2, 1, kNoLimit, kNoLimit},
      {512, 9, 1, 0, 64, 2, 1, kNoLimit},
      {8, 511, INT32_MIN, 7, 1, 64, kNoLimit, 7},
  };
  for (const auto& c : cases) {
    const RunSettings params =
        RunSettingsFor(c.block_bits, c.key_bits, c.max_blocks, c.max_keys, 5);
    EXPECT_EQ(params.BlockBits, c.block_bits);
    // The streamed input tells which row failed, as the loop itself does not.
    EXPECT_EQ(params.BlockBytes, c.block_bytes) << c.block_bits;
    EXPECT_EQ(params.KeyBits, c.key_bits);
    EXPECT_EQ(params.KeyBytes, c.key_bytes) << c.key_bits;
    EXPECT_EQ(params.BlockCount, c.block_count) << c.max_blocks;
    EXPECT_EQ(params.KeyCount, c.key_count) << c.max_keys;
    EXPECT_EQ(params.Rounds, 5);
  }
}

}  // namespace
}  // namespace avalanche
