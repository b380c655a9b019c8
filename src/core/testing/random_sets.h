// Input sets and run settings for tests of the counting.
#pragma once

#include <cstdint>
#include <string>

#include "core/counting/input_sets.h"
#include "core/counting/run_settings.h"
#include "core/primitives/encrypt_block.h"

namespace avalanche::testing {

// params.BlockCount blocks and params.KeyCount keys of params' byte lengths,
// every byte drawn from std::mt19937 seeded with seed (the same sets for the
// same seed on every platform).
InputSets RandomSets(const RunSettings& params, uint32_t seed);

// The settings of one run in a table of cases.
struct RunCase {
  Primitive primitive;
  int32_t block_bits;
  int32_t key_bits;
  int32_t blocks;
  int32_t keys;
  int32_t rounds;

  RunSettings Params() const { return RunSettingsFor(block_bits, key_bits, blocks, keys, rounds); }

  // "RC5 21/13 4x2 rounds 2", for a failure message.
  std::string Describe() const;
};

}  // namespace avalanche::testing
