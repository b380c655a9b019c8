// Internal to the batch forms of the byte-half primitives (SkipJack, GOST,
// SkipJack2): the frame their AVX2 and AVX-512 kernels share. A group of
// words is held as two vectors, one of the words' high bytes H and one of
// their low bytes L, so that a byte operation serves 32 (AVX2) or 64
// (AVX-512) encryptions; several groups run side by side so that their chains
// of dependent instructions overlap. A 256-byte table is read per byte with
// vpermi2b (AVX-512) or vpshufb (AVX2).
//
// A Round type provides `void operator()(Halves& h, const Halves& k) const`
// carrying the frame's target attribute, where k holds the key words' bytes
// when Round::kReadsKeys, and zero otherwise.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)

// GCC 12 takes the self-initialised _mm512_undefined_epi32() inside the
// intrinsics for an uninitialised read (GCC bug 105593).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#define AVALANCHE_BYTE_HALVES_AVX2 __attribute__((target("avx2")))
#define AVALANCHE_BYTE_HALVES_AVX2_INLINE \
  AVALANCHE_BYTE_HALVES_AVX2 __attribute__((always_inline)) inline
#define AVALANCHE_BYTE_HALVES_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi")))
#define AVALANCHE_BYTE_HALVES_AVX512_INLINE \
  AVALANCHE_BYTE_HALVES_AVX512 __attribute__((always_inline)) inline

namespace avalanche::byte_halves {

namespace avx2 {

inline constexpr size_t kWordsPerGroup = 32;

// The high and low bytes of 32 words, in the order vpackuswb leaves them.
struct Halves {
  __m256i high;
  __m256i low;
};

AVALANCHE_BYTE_HALVES_AVX2_INLINE __m256i Load(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

AVALANCHE_BYTE_HALVES_AVX2_INLINE Halves LoadHalves(const uint16_t* p) {
  const __m256i first = Load(p);
  const __m256i second = Load(p + 16);
  const __m256i low_byte = _mm256_set1_epi16(0xFF);
  return {
      _mm256_packus_epi16(_mm256_srli_epi16(first, 8), _mm256_srli_epi16(second, 8)),
      _mm256_packus_epi16(_mm256_and_si256(first, low_byte), _mm256_and_si256(second, low_byte))};
}

// The inverse of LoadHalves: vpunpck*bw undo vpackuswb lane by lane.
AVALANCHE_BYTE_HALVES_AVX2_INLINE void StoreHalves(uint16_t* p, Halves h) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_unpacklo_epi8(h.low, h.high));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 16), _mm256_unpackhi_epi8(h.low, h.high));
}

// A 256-byte table for ByteLookup: row r holds entries 16 r .. 16 r + 15 in
// both 128-bit halves, as vpshufb looks up within each half.
struct alignas(32) NibbleRows {
  std::array<std::array<uint8_t, 32>, 16> rows;
};

constexpr NibbleRows MakeNibbleRows(const std::array<uint8_t, 256>& table) {
  NibbleRows out{};
  for (size_t r = 0; r < 16; ++r) {
    for (size_t v = 0; v < 16; ++v) out.rows[r][v] = out.rows[r][v + 16] = table[16 * r + v];
  }
  return out;
}

// table[x] for every byte x: sixteen vpshufb lookups, one per high nibble,
// narrowed to the byte's row by a tree of fifteen blends on the nibble's bits.
AVALANCHE_BYTE_HALVES_AVX2_INLINE __m256i ByteLookup(const NibbleRows& table, __m256i index) {
  const __m256i column = _mm256_and_si256(index, _mm256_set1_epi8(0x0F));
  __m256i rows[16];
  for (size_t r = 0; r < 16; ++r) rows[r] = _mm256_shuffle_epi8(Load(table.rows[r].data()), column);
  // vpblendvb picks by each byte's top bit: shift index bit 4, 5, 6, 7 there.
  const __m256i bit4 = _mm256_slli_epi16(index, 3);
  for (size_t r = 0; r < 8; ++r) rows[r] = _mm256_blendv_epi8(rows[2 * r], rows[2 * r + 1], bit4);
  const __m256i bit5 = _mm256_slli_epi16(index, 2);
  for (size_t r = 0; r < 4; ++r) rows[r] = _mm256_blendv_epi8(rows[2 * r], rows[2 * r + 1], bit5);
  const __m256i bit6 = _mm256_slli_epi16(index, 1);
  for (size_t r = 0; r < 2; ++r) rows[r] = _mm256_blendv_epi8(rows[2 * r], rows[2 * r + 1], bit6);
  return _mm256_blendv_epi8(rows[0], rows[1], index);
}

// Encrypts kGroups * 32 words in kGroups independent groups.
template <size_t kGroups, typename Round>
AVALANCHE_BYTE_HALVES_AVX2_INLINE void Step(const Round& round, const uint16_t* blocks,
                                            const uint16_t* keys, uint16_t* out, uint8_t rounds) {
  Halves h[kGroups];
  Halves k[kGroups];
  for (size_t g = 0; g < kGroups; ++g) {
    h[g] = LoadHalves(blocks + g * kWordsPerGroup);
    if constexpr (Round::kReadsKeys) {
      k[g] = LoadHalves(keys + g * kWordsPerGroup);
    } else {
      k[g] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    }
  }
  for (unsigned r = 0; r < rounds; ++r) {
    for (size_t g = 0; g < kGroups; ++g) round(h[g], k[g]);
  }
  for (size_t g = 0; g < kGroups; ++g) StoreHalves(out + g * kWordsPerGroup, h[g]);
}

// Encrypts n words; keys is read only when Round::kReadsKeys. All words are
// read before their results are written, so out may be blocks or keys.
template <size_t kGroups, typename Round>
AVALANCHE_BYTE_HALVES_AVX2_INLINE void Run(const Round& round, const uint16_t* blocks,
                                           const uint16_t* keys, uint16_t* out, size_t n,
                                           uint8_t rounds) {
  constexpr size_t kWide = kGroups * kWordsPerGroup;
  const auto keys_at = [keys](size_t i) { return Round::kReadsKeys ? keys + i : keys; };
  size_t i = 0;
  for (; i + kWide <= n; i += kWide) Step<kGroups>(round, blocks + i, keys_at(i), out + i, rounds);
  for (; i + kWordsPerGroup <= n; i += kWordsPerGroup) {
    Step<1>(round, blocks + i, keys_at(i), out + i, rounds);
  }
  if (i == n) return;
  // The last words go through a zero-filled group of their own, so that no
  // load or store passes the arrays' ends.
  const size_t rest = n - i;
  uint16_t block_words[kWordsPerGroup] = {};
  uint16_t key_words[kWordsPerGroup] = {};
  std::memcpy(block_words, blocks + i, rest * sizeof(uint16_t));
  if constexpr (Round::kReadsKeys) std::memcpy(key_words, keys + i, rest * sizeof(uint16_t));
  Step<1>(round, block_words, key_words, block_words, rounds);
  std::memcpy(out + i, block_words, rest * sizeof(uint16_t));
}

}  // namespace avx2

namespace avx512 {

inline constexpr size_t kWordsPerGroup = 64;

// The high and low bytes of 64 words, in the order vpackuswb leaves them.
struct Halves {
  __m512i high;
  __m512i low;
};

AVALANCHE_BYTE_HALVES_AVX512_INLINE __mmask32 FirstWords(size_t count) {
  return count >= 32 ? ~__mmask32{0} : static_cast<__mmask32>((uint64_t{1} << count) - 1);
}

// Words p[0 .. count) of at most 64; the missing ones read as zero and are
// never touched in memory.
AVALANCHE_BYTE_HALVES_AVX512_INLINE Halves LoadHalves(const uint16_t* p, size_t count) {
  const __m512i first = _mm512_maskz_loadu_epi16(FirstWords(count), p);
  const __m512i second = _mm512_maskz_loadu_epi16(FirstWords(count > 32 ? count - 32 : 0), p + 32);
  const __m512i low_byte = _mm512_set1_epi16(0xFF);
  return {
      _mm512_packus_epi16(_mm512_srli_epi16(first, 8), _mm512_srli_epi16(second, 8)),
      _mm512_packus_epi16(_mm512_and_si512(first, low_byte), _mm512_and_si512(second, low_byte))};
}

// The inverse of LoadHalves: vpunpck*bw undo vpackuswb lane by lane.
AVALANCHE_BYTE_HALVES_AVX512_INLINE void StoreHalves(uint16_t* p, size_t count, Halves h) {
  _mm512_mask_storeu_epi16(p, FirstWords(count), _mm512_unpacklo_epi8(h.low, h.high));
  _mm512_mask_storeu_epi16(p + 32, FirstWords(count > 32 ? count - 32 : 0),
                           _mm512_unpackhi_epi8(h.low, h.high));
}

// A 256-byte table in four registers of 64 entries.
struct ByteTable {
  __m512i q0, q1, q2, q3;
};

AVALANCHE_BYTE_HALVES_AVX512_INLINE ByteTable LoadByteTable(const uint8_t* table) {
  return {_mm512_loadu_si512(table), _mm512_loadu_si512(table + 64),
          _mm512_loadu_si512(table + 128), _mm512_loadu_si512(table + 192)};
}

// table[x] for every byte x: two vpermi2b of 128 entries and a blend on the
// byte's top bit.
AVALANCHE_BYTE_HALVES_AVX512_INLINE __m512i ByteLookup(const ByteTable& table, __m512i index) {
  const __m512i below_128 = _mm512_permutex2var_epi8(table.q0, index, table.q1);
  const __m512i from_128 = _mm512_permutex2var_epi8(table.q2, index, table.q3);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), below_128, from_128);
}

// Encrypts `count` words (at most kGroups * 64) in kGroups independent
// groups.
template <size_t kGroups, typename Round>
AVALANCHE_BYTE_HALVES_AVX512_INLINE void Step(const Round& round, const uint16_t* blocks,
                                              const uint16_t* keys, uint16_t* out, size_t count,
                                              uint8_t rounds) {
  Halves h[kGroups];
  Halves k[kGroups];
  for (size_t g = 0; g < kGroups; ++g) {
    const size_t first = g * kWordsPerGroup;
    const size_t in_group = count > first ? std::min(count - first, kWordsPerGroup) : 0;
    h[g] = LoadHalves(blocks + first, in_group);
    if constexpr (Round::kReadsKeys) {
      k[g] = LoadHalves(keys + first, in_group);
    } else {
      k[g] = {_mm512_setzero_si512(), _mm512_setzero_si512()};
    }
  }
  for (unsigned r = 0; r < rounds; ++r) {
    for (size_t g = 0; g < kGroups; ++g) round(h[g], k[g]);
  }
  for (size_t g = 0; g < kGroups; ++g) {
    const size_t first = g * kWordsPerGroup;
    const size_t in_group = count > first ? std::min(count - first, kWordsPerGroup) : 0;
    StoreHalves(out + first, in_group, h[g]);
  }
}

// As avx2::Run.
template <size_t kGroups, typename Round>
AVALANCHE_BYTE_HALVES_AVX512_INLINE void Run(const Round& round, const uint16_t* blocks,
                                             const uint16_t* keys, uint16_t* out, size_t n,
                                             uint8_t rounds) {
  constexpr size_t kWide = kGroups * kWordsPerGroup;
  const auto keys_at = [keys](size_t i) { return Round::kReadsKeys ? keys + i : keys; };
  size_t i = 0;
  for (; i + kWide <= n; i += kWide) {
    Step<kGroups>(round, blocks + i, keys_at(i), out + i, kWide, rounds);
  }
  for (; i < n; i += kWordsPerGroup) {
    Step<1>(round, blocks + i, keys_at(i), out + i, std::min(n - i, kWordsPerGroup), rounds);
  }
}

}  // namespace avx512

}  // namespace avalanche::byte_halves

#endif
