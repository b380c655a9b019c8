// The word arrays around one call of a 16-bit primitive's batch form in
// Word16LaneCounter, in vector code where the instruction set has it: the
// arrays are written and read in the same whole vectors as the batch form's
// vector paths read and write them, so that each load takes its data
// straight from the store before it instead of waiting for the cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/common/cpu.h"

namespace avalanche::word16_lane_words {

// The words of each array: a pair's reference and 32 trials, rounded up to
// whole AVX-512 vectors. Arrays are 64-byte aligned.
inline constexpr size_t kWords = 64;
inline constexpr size_t kTrials = 32;

// The words a batch form computes for a pair of `words` words at no more cost
// than for those alone on the code of isa: whole vectors of 32 words with
// AVX-512, of 16 with AVX2, `words` otherwise.
size_t PaddedWords(Isa isa, size_t words);

// blocks[i] = x ^ block_flips[i] and keys[i] = k ^ key_flips[i] for i <
// kWords.
void Spread(Isa isa, uint16_t x, uint16_t k, const uint16_t* block_flips, const uint16_t* key_flips,
            uint16_t* blocks, uint16_t* keys);

// The trials' differences with the reference outputs[0]: diffs[i] =
// (outputs[i + 1] ^ outputs[0]) with its bytes swapped, and masked by mask,
// for i < kTrials.
void Differences(Isa isa, const uint16_t* outputs, uint16_t mask, uint16_t* diffs);

}  // namespace avalanche::word16_lane_words
