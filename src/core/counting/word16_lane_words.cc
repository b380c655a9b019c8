/*
 * Prepares the inputs of a 16-bit batch encryption and turns its outputs into differences for
 * counting. Spread makes the block and key words by applying flip masks to one block and one key,
 * and after the encryption Differences compares each trial word with word 0, the reference.
 * PaddedWords tells the caller how many words to encrypt in between. Each picks AVX-512, AVX2 or
 * plain code by isa at run time, and the paths must agree on the words that belong to the pair.
 */
#include "core/counting/word16_lane_words.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define AVALANCHE_LANE_WORDS_SIMD 1
#include <immintrin.h>
#else
#define AVALANCHE_LANE_WORDS_SIMD 0
#endif

namespace avalanche::word16_lane_words {
namespace {

#if AVALANCHE_LANE_WORDS_SIMD

// The attributes let single functions use these instructions while the rest of the file is
// compiled without them, so such a function may be called only after the matching IsaRuns check.
#define AVALANCHE_TARGET_AVX2 __attribute__((target("avx2")))
#define AVALANCHE_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2")))

// Byte j of each 16-byte part takes byte j xor 1: the bytes of each word
// swapped.
#define AVALANCHE_SWAP_BYTES                                                                      \
  1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, \
      12, 15, 14

AVALANCHE_TARGET_AVX2 void SpreadAvx2(uint16_t x, uint16_t k, const uint16_t* block_flips,
                                      const uint16_t* key_flips, uint16_t* blocks, uint16_t* keys) {
  const __m256i block = _mm256_set1_epi16(static_cast<int16_t>(x));
  const __m256i key = _mm256_set1_epi16(static_cast<int16_t>(k));
  // Four steps of 16 words cover kWords. The aligned loads and stores fault on an address that is
  // not a multiple of 32.
  for (size_t i = 0; i < kWords; i += 16) {
    const auto* flips = reinterpret_cast<const __m256i*>(block_flips + i);
    _mm256_store_si256(reinterpret_cast<__m256i*>(blocks + i),
                       _mm256_xor_si256(block, _mm256_load_si256(flips)));
    flips = reinterpret_cast<const __m256i*>(key_flips + i);
    _mm256_store_si256(reinterpret_cast<__m256i*>(keys + i),
                       _mm256_xor_si256(key, _mm256_load_si256(flips)));
  }
}

// The differences of one vector of outputs with the reference.
AVALANCHE_TARGET_AVX2 __m256i DiffsAvx2(__m256i outputs, __m256i reference, __m256i mask) {
  // The swap comes before the mask, since output byte 0 is the high byte of the word and has to
  // land in the low bits: a mask of 0xFF then keeps byte 0 alone.
  const __m256i swap = _mm256_setr_epi8(AVALANCHE_SWAP_BYTES);
  return _mm256_and_si256(_mm256_shuffle_epi8(_mm256_xor_si256(outputs, reference), swap), mask);
}

// Words 1 .. 16 of the 32 in low and high.
AVALANCHE_TARGET_AVX2 __m256i NextWords(__m256i low, __m256i high) {
  // The byte shift works within each 128-bit half, so the permute first builds the vector of words
  // 8 .. 23. The lower half then takes words 1 .. 7 and 8, the upper half 9 .. 15 and 16.
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(low, high, 0x21), low, 2);
}

AVALANCHE_TARGET_AVX2 void DifferencesAvx2(const uint16_t* outputs, uint16_t mask,
                                           uint16_t* diffs) {
  // Whole vectors as the batch form stored them, moved down by one word.
  const auto* vectors = reinterpret_cast<const __m256i*>(outputs);
  const __m256i first = _mm256_load_si256(vectors);
  const __m256i second = _mm256_load_si256(vectors + 1);
  // Needed only for word 32, the last trial, which NextWords moves to the end of the second
  // result.
  const __m256i third = _mm256_load_si256(vectors + 2);
  const __m256i reference = _mm256_set1_epi16(static_cast<int16_t>(outputs[0]));
  const __m256i masks = _mm256_set1_epi16(static_cast<int16_t>(mask));
  _mm256_store_si256(reinterpret_cast<__m256i*>(diffs),
                     DiffsAvx2(NextWords(first, second), reference, masks));
  _mm256_store_si256(reinterpret_cast<__m256i*>(diffs + 16),
                     DiffsAvx2(NextWords(second, third), reference, masks));
}

AVALANCHE_TARGET_AVX512 void SpreadAvx512(uint16_t x, uint16_t k, const uint16_t* block_flips,
                                          const uint16_t* key_flips, uint16_t* blocks,
                                          uint16_t* keys) {
  const __m512i block = _mm512_set1_epi16(static_cast<int16_t>(x));
  const __m512i key = _mm512_set1_epi16(static_cast<int16_t>(k));
  for (size_t i = 0; i < kWords; i += 32) {
    _mm512_store_si512(blocks + i, _mm512_xor_si512(block, _mm512_load_si512(block_flips + i)));
    _mm512_store_si512(keys + i, _mm512_xor_si512(key, _mm512_load_si512(key_flips + i)));
  }
}

AVALANCHE_TARGET_AVX512 void DifferencesAvx512(const uint16_t* outputs, uint16_t mask,
                                               uint16_t* diffs) {
  // Whole vectors as the batch form stored them, moved down by one word.
  const __m512i low = _mm512_load_si512(outputs);
  const __m512i high = _mm512_load_si512(outputs + 32);
  // Indexes below 32 choose from low, and 32 chooses word 0 of high, so trial i + 1 lands in place
  // i.
  alignas(64) static constexpr uint16_t kNext[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                     12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                                     23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  const __m512i next = _mm512_load_si512(kNext);
  const __m512i reference = _mm512_set1_epi16(static_cast<int16_t>(outputs[0]));
  // The shuffle works within 16-byte parts, so the same pattern is repeated for all four.
  alignas(64) static constexpr uint8_t kSwap[64] = {AVALANCHE_SWAP_BYTES, AVALANCHE_SWAP_BYTES};
  const __m512i swap = _mm512_load_si512(kSwap);
  const __m512i masks = _mm512_set1_epi16(static_cast<int16_t>(mask));
  const __m512i trials = _mm512_permutex2var_epi16(low, next, high);
  _mm512_store_si512(
      diffs,
      _mm512_and_si512(_mm512_shuffle_epi8(_mm512_xor_si512(trials, reference), swap), masks));
}

#endif

}  // namespace

// A full pair has 1 + 16 + 16 = 33 words, which becomes 64 with AVX-512, 48 with AVX2 and stays 33
// otherwise; the result for such a pair never passes kWords.
size_t PaddedWords(Isa isa, size_t words) {
#if AVALANCHE_LANE_WORDS_SIMD
  if (IsaRuns(isa, Isa::kAvx512)) return (words + 31) / 32 * 32;
  if (IsaRuns(isa, Isa::kAvx2)) return (words + 15) / 16 * 16;
#endif
  (void)isa;
  return words;
}

void Spread(Isa isa, uint16_t x, uint16_t k, const uint16_t* block_flips, const uint16_t* key_flips,
            uint16_t* blocks, uint16_t* keys) {
#if AVALANCHE_LANE_WORDS_SIMD
  if (IsaRuns(isa, Isa::kAvx512)) return SpreadAvx512(x, k, block_flips, key_flips, blocks, keys);
  if (IsaRuns(isa, Isa::kAvx2)) return SpreadAvx2(x, k, block_flips, key_flips, blocks, keys);
#endif
  // Runs over the padding too: where both flip masks are zero, the words are copies of the
  // reference's block and key.
  for (size_t i = 0; i < kWords; ++i) {
    blocks[i] = static_cast<uint16_t>(x ^ block_flips[i]);
    keys[i] = static_cast<uint16_t>(k ^ key_flips[i]);
  }
}

void Differences(Isa isa, const uint16_t* outputs, uint16_t mask, uint16_t* diffs) {
#if AVALANCHE_LANE_WORDS_SIMD
  if (IsaRuns(isa, Isa::kAvx512)) return DifferencesAvx512(outputs, mask, diffs);
  if (IsaRuns(isa, Isa::kAvx2)) return DifferencesAvx2(outputs, mask, diffs);
#endif
  // All kTrials places are filled even if the pair has fewer trials; the caller counts only the
  // leading ones that belong to it.
  for (size_t i = 0; i < kTrials; ++i) {
    const auto diff = static_cast<uint16_t>(outputs[i + 1] ^ outputs[0]);
    // With outputs 0x1200 for the reference and 0x1234 for the trial, diff is 0x0034 and swaps to
    // 0x3400; a mask of 0xFF leaves 0, as only byte 1 differs.
    diffs[i] = static_cast<uint16_t>((diff >> 8U | diff << 8U) & mask);
  }
}

}  // namespace avalanche::word16_lane_words
