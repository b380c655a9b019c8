// The AVX2 kernel of the batch form. Every function carries the avx2 target
// attribute, so the file builds without -mavx2 and runs only where the
// dispatch in skipjack2_lanes.cc has found AVX2 on the processor.
//
// Each word has a 32-bit lane, as the keyed rows T[KH] and T[KL] differ from
// lane to lane and are read with vpgatherdd: an aligned 32-bit load around the
// entry, shifted down by the entry's place in it, so that no load passes the
// table's end. The F-table is gathered too, from a copy widened to 32 bits.
#include "core/primitives/skipjack2/skipjack2_lanes_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include <array>
#include <cstring>

#include "core/primitives/simple/f_table.h"

#define AVX2_TARGET __attribute__((target("avx2")))
#define AVX2_INLINE AVX2_TARGET __attribute__((always_inline)) inline

namespace avalanche::skipjack2_lanes::avx2 {
namespace {

constexpr size_t kWordsPerGroup = 8;
constexpr size_t kGroups = 4;

constexpr std::array<int32_t, 256> WidenedFTable() {
  std::array<int32_t, 256> out{};
  for (size_t i = 0; i < 256; ++i) out[i] = FTable[i];
  return out;
}

constexpr std::array<int32_t, 256> kWideF = WidenedFTable();

AVX2_INLINE __m128i Load8(const uint16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

struct Lanes {
  __m256i high;      // H
  __m256i low;       // L
  __m256i high_row;  // KH * 256: where row T[KH] starts
  __m256i low_row;   // KL * 256
};

struct Rounds {
  const int* table;  // the permutation table's first 32-bit word

  // FTable[table[0][row + column]] in each lane.
  AVX2_INLINE __m256i FOfRowEntry(__m256i row, __m256i column) const {
    const __m256i entry = _mm256_add_epi32(row, column);
    const __m256i around = _mm256_i32gather_epi32(table, _mm256_srli_epi32(entry, 2), 4);
    const __m256i place_bits = _mm256_and_si256(_mm256_slli_epi32(entry, 3), _mm256_set1_epi32(24));
    const __m256i value =
        _mm256_and_si256(_mm256_srlv_epi32(around, place_bits), _mm256_set1_epi32(0xFF));
    return _mm256_i32gather_epi32(kWideF.data(), value, 4);
  }

  AVX2_INLINE void Round(Lanes& s) const {
    const __m256i a = _mm256_xor_si256(FOfRowEntry(s.high_row, s.low), s.high);
    const __m256i b = _mm256_xor_si256(FOfRowEntry(s.low_row, a), s.low);
    s.high = b;
    s.low = a;
  }

  // Encrypts kGroupsHere * 8 words in independent groups, whose gathers
  // overlap.
  template <size_t kGroupsHere>
  AVX2_INLINE void Step(const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
                        uint8_t rounds) const {
    Lanes s[kGroupsHere];
    const __m256i low_byte = _mm256_set1_epi32(0xFF);
    for (size_t g = 0; g < kGroupsHere; ++g) {
      const __m256i block = _mm256_cvtepu16_epi32(Load8(blocks + g * kWordsPerGroup));
      const __m256i key = _mm256_cvtepu16_epi32(Load8(keys + g * kWordsPerGroup));
      s[g] = {_mm256_srli_epi32(block, 8), _mm256_and_si256(block, low_byte),
              _mm256_and_si256(key, _mm256_set1_epi32(0xFF00)),
              _mm256_slli_epi32(_mm256_and_si256(key, low_byte), 8)};
    }
    for (unsigned r = 0; r < rounds; ++r) {
      for (size_t g = 0; g < kGroupsHere; ++g) Round(s[g]);
    }
    for (size_t g = 0; g < kGroupsHere; ++g) {
      const __m256i word = _mm256_or_si256(_mm256_slli_epi32(s[g].high, 8), s[g].low);
      // Words fit in 16 bits, so the unsigned saturation keeps them; the
      // 128-bit halves come out in order after the lane crossing.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(word, word), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + g * kWordsPerGroup),
                       _mm256_castsi256_si128(packed));
    }
  }
};

}  // namespace

AVX2_TARGET void Encrypt(const TPermTable& table, const uint16_t* blocks, const uint16_t* keys,
                         uint16_t* out, size_t n, uint8_t rounds) {
  const Rounds run{reinterpret_cast<const int*>(table.data())};
  constexpr size_t kWide = kGroups * kWordsPerGroup;
  size_t i = 0;
  for (; i + kWide <= n; i += kWide) run.Step<kGroups>(blocks + i, keys + i, out + i, rounds);
  for (; i + kWordsPerGroup <= n; i += kWordsPerGroup) {
    run.Step<1>(blocks + i, keys + i, out + i, rounds);
  }
  if (i == n) return;
  // The last words go through a zero-filled group of their own, so that no
  // load or store passes the arrays' ends.
  const size_t rest = n - i;
  uint16_t block_words[kWordsPerGroup] = {};
  uint16_t key_words[kWordsPerGroup] = {};
  std::memcpy(block_words, blocks + i, rest * sizeof(uint16_t));
  std::memcpy(key_words, keys + i, rest * sizeof(uint16_t));
  run.Step<1>(block_words, key_words, block_words, rounds);
  std::memcpy(out + i, block_words, rest * sizeof(uint16_t));
}

}  // namespace avalanche::skipjack2_lanes::avx2

#endif
