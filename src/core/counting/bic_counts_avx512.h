// The AVX-512 kernels behind BicCounter, for bic_counts.cc alone: they take
// its storage as raw pointers and assume the processor has what Isa::kAvx512
// names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace avalanche::bic_avx512 {

// The kept differences of one block of 256 pairs, `bytes` bytes each at kept
// ([pair][byte]), as bits by pair: word w (0 to 3) of output bit b goes to
// words[w * stride + b], its bit t the change of bit b in pair 64w + t.
// Reads up to 15 bytes past the last pair's difference when `bytes` is not
// 16.
void TransposeBlock(const uint8_t* kept, size_t bytes, uint64_t* words, size_t stride);

// For every pair of output bits j < k of words ([word][bit], `n` bits a
// word, 4 * blocks words, as TransposeBlock leaves them block after block,
// and 7 words more that are read but not counted): adds the pairs in which
// both changed into pairs[], in BicCounts' order, and returns the highest
// count written. n is a multiple of 8; blocks 1 to 4.
uint32_t AddBitPairs(const uint64_t* words, int32_t n, int32_t blocks, uint32_t* pairs);

}  // namespace avalanche::bic_avx512
