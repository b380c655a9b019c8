/*
 * Fills block and key sets with reproducible bytes, and words a case for failure messages.
 */
#include "core/testing/random_sets.h"

#include <random>

namespace avalanche::testing {

InputSets RandomSets(const RunSettings& params, uint32_t seed) {
  std::mt19937 random(seed);
  InputSets sets;
  sets.Blocks.resize(static_cast<size_t>(params.BlockCount) *
                     static_cast<size_t>(params.BlockBytes));
  sets.Keys.resize(static_cast<size_t>(params.KeyCount) * static_cast<size_t>(params.KeyBytes));
  // Each byte is the low 8 bits of one draw. The keys continue the stream after the blocks, so a
  // different block count or length changes the keys too.
  for (auto& byte : sets.Blocks) byte = static_cast<uint8_t>(random());
  for (auto& byte : sets.Keys) byte = static_cast<uint8_t>(random());
  return sets;
}

std::string RunCase::Describe() const {
  return std::string(primitive == Primitive::kNone ? "none" : PrimitiveName(primitive)) + " " +
         std::to_string(block_bits) + "/" + std::to_string(key_bits) + " " +
         std::to_string(blocks) + "x" + std::to_string(keys) + " rounds " + std::to_string(rounds);
}

}  // namespace avalanche::testing
