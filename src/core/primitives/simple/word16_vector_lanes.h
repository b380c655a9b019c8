// The vector frame of a 16-bit primitive's batch form (see word16_lanes.h)
// for primitives whose round works on the two byte halves H and L of the
// block word: each lane of a vector holds one encryption's half as a 16-bit
// value 0..255, so a round's byte arithmetic runs in 16-bit lanes with room
// for the carries and products of its operations.
//
// A Round type provides, for the vector type V of the frame (__m256i for
// AVX2, __m512i for AVX-512):
//   struct Key;                                  // what a round needs of the key
//   static Key Prepare(V key_high, V key_low);   // once per batch
//   static void Apply(V& high, V& low, const Key& key);  // one round
// with every function carrying the frame's target attribute. The frame
// hands Apply bytes; Apply may leave bits above the bytes (in high for its
// own next round to drop), which the frame drops at the end, so that a
// round need not reduce a value that only enters additions. Lanes in which no encryption runs hold
// zero words; their results are dropped.
//
// Several vectors run side by side so that the rounds of one hide the
// latency of the others': a round is one long chain of dependent
// operations.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#define AVALANCHE_WORD16_VECTOR_LANES 1
#include <immintrin.h>

#include <algorithm>
#else
#define AVALANCHE_WORD16_VECTOR_LANES 0
#endif

#if AVALANCHE_WORD16_VECTOR_LANES

#define AVALANCHE_TARGET_AVX2 __attribute__((target("avx2")))
#define AVALANCHE_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2")))

namespace avalanche::word16_lanes {

// The most vectors one chunk of a batch runs side by side.
inline constexpr size_t kMostVectors = 4;

// AVX2: 16 lanes per vector.
namespace avx2 {

inline constexpr size_t kLanes = 16;

// Encrypts the `count` (at most kLanes * Vectors) words of one chunk. The
// words are read whole before any result is written, so out may be blocks
// or keys.
template <typename Round, size_t Vectors>
AVALANCHE_TARGET_AVX2 void Chunk(const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
                                 size_t count, uint8_t rounds) {
  constexpr size_t kWords = kLanes * Vectors;
  alignas(32) uint16_t block_words[kWords];
  alignas(32) uint16_t key_words[kWords];
  const bool whole = count == kWords;
  if (!whole) {
    std::fill(std::copy_n(blocks, count, block_words), block_words + kWords, uint16_t{0});
    std::fill(std::copy_n(keys, count, key_words), key_words + kWords, uint16_t{0});
    blocks = block_words;
    keys = key_words;
  }
  const __m256i byte = _mm256_set1_epi16(0xFF);
  __m256i high[Vectors];
  __m256i low[Vectors];
  typename Round::Key key[Vectors];
#pragma GCC unroll 4
  for (size_t v = 0; v < Vectors; ++v) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks + kLanes * v));
    const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + kLanes * v));
    high[v] = _mm256_srli_epi16(b, 8);
    low[v] = _mm256_and_si256(b, byte);
    key[v] = Round::Prepare(_mm256_srli_epi16(k, 8), _mm256_and_si256(k, byte));
  }
  for (unsigned r = 0; r < rounds; ++r) {
#pragma GCC unroll 4
    for (size_t v = 0; v < Vectors; ++v) Round::Apply(high[v], low[v], key[v]);
  }
  uint16_t* target = whole ? out : block_words;
#pragma GCC unroll 4
  for (size_t v = 0; v < Vectors; ++v) {
    const __m256i word =
        _mm256_or_si256(_mm256_slli_epi16(high[v], 8), _mm256_and_si256(low[v], byte));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + kLanes * v), word);
  }
  if (!whole) std::copy_n(block_words, count, out);
}

// The batch form on the frame: chunks of kMostVectors vectors, then one of
// as few vectors as the rest needs.
template <typename Round>
AVALANCHE_TARGET_AVX2 void Lanes(const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
                                 size_t n, uint8_t rounds) {
  constexpr size_t kChunk = kLanes * kMostVectors;
  size_t done = 0;
  for (; n - done >= kChunk; done += kChunk) {
    Chunk<Round, kMostVectors>(blocks + done, keys + done, out + done, kChunk, rounds);
  }
  const size_t rest = n - done;
  if (rest == 0) return;
  switch ((rest + kLanes - 1) / kLanes) {
    case 1:
      return Chunk<Round, 1>(blocks + done, keys + done, out + done, rest, rounds);
    case 2:
      return Chunk<Round, 2>(blocks + done, keys + done, out + done, rest, rounds);
    case 3:
      return Chunk<Round, 3>(blocks + done, keys + done, out + done, rest, rounds);
    default:
      return Chunk<Round, 4>(blocks + done, keys + done, out + done, rest, rounds);
  }
}

}  // namespace avx2

// AVX-512 (BW): 32 lanes per vector.
namespace avx512 {

inline constexpr size_t kLanes = 32;

// Lanes 0 .. count - 1 of a vector (count at most kLanes).
AVALANCHE_TARGET_AVX512 inline __mmask32 FirstLanes(size_t count) {
  return count >= kLanes ? ~__mmask32{0} : (__mmask32{1} << count) - 1U;
}

// As avx2::Chunk, with at most kLanes * Vectors words.
template <typename Round, size_t Vectors>
AVALANCHE_TARGET_AVX512 void Chunk(const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
                                   size_t count, uint8_t rounds) {
  const __m512i byte = _mm512_set1_epi16(0xFF);
  // Whole vectors are read and written unmasked: a masked store does not
  // pass its data on to the loads that follow it, which then wait for it to
  // reach the cache.
  const bool whole = count == kLanes * Vectors;
  __m512i high[Vectors];
  __m512i low[Vectors];
  typename Round::Key key[Vectors];
  __mmask32 lanes[Vectors];
#pragma GCC unroll 4
  for (size_t v = 0; v < Vectors; ++v) {
    const size_t first = kLanes * v;
    lanes[v] = FirstLanes(count > first ? count - first : 0);
    const __m512i b = whole ? _mm512_loadu_si512(blocks + first)
                            : _mm512_maskz_loadu_epi16(lanes[v], blocks + first);
    const __m512i k =
        whole ? _mm512_loadu_si512(keys + first) : _mm512_maskz_loadu_epi16(lanes[v], keys + first);
    high[v] = _mm512_srli_epi16(b, 8);
    low[v] = _mm512_and_si512(b, byte);
    key[v] = Round::Prepare(_mm512_srli_epi16(k, 8), _mm512_and_si512(k, byte));
  }
  for (unsigned r = 0; r < rounds; ++r) {
#pragma GCC unroll 4
    for (size_t v = 0; v < Vectors; ++v) Round::Apply(high[v], low[v], key[v]);
  }
#pragma GCC unroll 4
  for (size_t v = 0; v < Vectors; ++v) {
    const __m512i word =
        _mm512_or_si512(_mm512_slli_epi16(high[v], 8), _mm512_and_si512(low[v], byte));
    if (whole) {
      _mm512_storeu_si512(out + kLanes * v, word);
    } else {
      _mm512_mask_storeu_epi16(out + kLanes * v, lanes[v], word);
    }
  }
}

// As avx2::Lanes.
template <typename Round>
AVALANCHE_TARGET_AVX512 void Lanes(const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
                                   size_t n, uint8_t rounds) {
  constexpr size_t kChunk = kLanes * kMostVectors;
  size_t done = 0;
  for (; n - done >= kChunk; done += kChunk) {
    Chunk<Round, kMostVectors>(blocks + done, keys + done, out + done, kChunk, rounds);
  }
  const size_t rest = n - done;
  if (rest == 0) return;
  switch ((rest + kLanes - 1) / kLanes) {
    case 1:
      return Chunk<Round, 1>(blocks + done, keys + done, out + done, rest, rounds);
    case 2:
      return Chunk<Round, 2>(blocks + done, keys + done, out + done, rest, rounds);
    case 3:
      return Chunk<Round, 3>(blocks + done, keys + done, out + done, rest, rounds);
    default:
      return Chunk<Round, 4>(blocks + done, keys + done, out + done, rest, rounds);
  }
}

}  // namespace avx512
}  // namespace avalanche::word16_lanes

#endif  // AVALANCHE_WORD16_VECTOR_LANES
