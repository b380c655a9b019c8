// The steps of "Serpent(full)" on eight lanes of AVX2 that the whole
// encryption (serpent_avx2.cc) and the one that stops after each pass
// (serpent_rounds_avx2.cc) share. Every function carries the avx2 target
// attribute; include this only in files whose code runs where the dispatch
// has found AVX2.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/primitives/serpent/serpent_fast.h"
#include "core/primitives/serpent/serpent_tables.h"

#define AVALANCHE_AVX2 __attribute__((target("avx2")))

namespace avalanche::serpent::avx2_steps {

// 32 bytes: a 16-byte nibble table in both halves, or two different ones.
struct alignas(32) ByteTables {
  std::array<std::array<uint8_t, 32>, 8> rows;
};

constexpr ByteTables Doubled(const std::array<std::array<uint8_t, 16>, 8>& table) {
  ByteTables out{};
  for (size_t n = 0; n < 8; ++n) {
    for (size_t v = 0; v < 16; ++v) out.rows[n][v] = out.rows[n][v + 16] = table[n][v];
  }
  return out;
}

inline constexpr ByteTables kLow = Doubled(tables::Low);
inline constexpr ByteTables kHigh = Doubled(tables::High);

AVALANCHE_AVX2 inline __m256i Load(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
AVALANCHE_AVX2 inline void Store(void* p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

// Both halves of every byte through the nibble tables low and high.
AVALANCHE_AVX2 inline __m256i Substitute(__m256i x, __m256i low, __m256i high) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i lo = _mm256_and_si256(x, nibble);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
  return _mm256_or_si256(_mm256_shuffle_epi8(low, lo), _mm256_shuffle_epi8(high, hi));
}

template <int S>
AVALANCHE_AVX2 inline __m256i Rotl(__m256i x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, S), _mm256_srli_epi32(x, 32 - S));
}

struct State {
  __m256i x0, x1, x2, x3;
};

AVALANCHE_AVX2 inline void SubstituteState(State& s, unsigned row) {
  const __m256i low = Load(kLow.rows[row].data());
  const __m256i high = Load(kHigh.rows[row].data());
  s.x0 = Substitute(s.x0, low, high);
  s.x1 = Substitute(s.x1, low, high);
  s.x2 = Substitute(s.x2, low, high);
  s.x3 = Substitute(s.x3, low, high);
}

AVALANCHE_AVX2 inline void LinearTransform(State& s) {
  s.x0 = Rotl<13>(s.x0);
  s.x2 = Rotl<3>(s.x2);
  s.x1 = _mm256_xor_si256(_mm256_xor_si256(s.x1, s.x0), s.x2);
  s.x3 = _mm256_xor_si256(_mm256_xor_si256(s.x3, s.x2), _mm256_slli_epi32(s.x0, 3));
  s.x1 = Rotl<1>(s.x1);
  s.x3 = Rotl<7>(s.x3);
  s.x0 = _mm256_xor_si256(_mm256_xor_si256(s.x0, s.x1), s.x3);
  s.x2 = _mm256_xor_si256(_mm256_xor_si256(s.x2, s.x3), _mm256_slli_epi32(s.x1, 7));
  s.x0 = Rotl<5>(s.x0);
  s.x2 = Rotl<22>(s.x2);
}

// Round key words for every lane from one shared set of round keys.
struct SharedKeys {
  const SerpentSubKeys& keys;
  AVALANCHE_AVX2 __m256i Word(size_t r, size_t a) const {
    int32_t word;
    __builtin_memcpy(&word, &keys[r][4 * a], sizeof word);
    return _mm256_set1_epi32(word);
  }
};

// Round key words of each lane's own keys.
struct LaneKeys {
  const LaneSubKeys& keys;
  AVALANCHE_AVX2 __m256i Word(size_t r, size_t a) const { return Load(keys.words[r][a].data()); }
};

template <typename Keys>
AVALANCHE_AVX2 inline void AddKey(State& s, const Keys& keys, size_t r) {
  s.x0 = _mm256_xor_si256(s.x0, keys.Word(r, 0));
  s.x1 = _mm256_xor_si256(s.x1, keys.Word(r, 1));
  s.x2 = _mm256_xor_si256(s.x2, keys.Word(r, 2));
  s.x3 = _mm256_xor_si256(s.x3, keys.Word(r, 3));
}

AVALANCHE_AVX2 inline State LoadState(const LaneBlocks& blocks) {
  return {Load(blocks.words[0].data()), Load(blocks.words[1].data()), Load(blocks.words[2].data()),
          Load(blocks.words[3].data())};
}

AVALANCHE_AVX2 inline void StoreState(const State& s, LaneBlocks& blocks) {
  Store(blocks.words[0].data(), s.x0);
  Store(blocks.words[1].data(), s.x1);
  Store(blocks.words[2].data(), s.x2);
  Store(blocks.words[3].data(), s.x3);
}

}  // namespace avalanche::serpent::avx2_steps

#endif
