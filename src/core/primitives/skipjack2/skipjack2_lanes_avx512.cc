// The AVX-512 kernel of the batch form. Every function carries the target
// attribute, so the file builds without -mavx512* and runs only where the
// dispatch in skipjack2_lanes.cc has found AVX-512 on the processor.
//
// Each word has a 32-bit lane, as the keyed rows T[KH] and T[KL] differ from
// lane to lane and are read with vpgatherdd: an aligned 32-bit load around the
// entry, shifted down by the entry's place in it, so that no load passes the
// table's end. The F-table lives in four registers and is read with two
// vpermi2b and a blend on each index's top bit.
#include "core/primitives/skipjack2/skipjack2_lanes_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)

// GCC 12 takes the self-initialised _mm512_undefined_epi32() inside the
// intrinsics for an uninitialised read (GCC bug 105593).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <algorithm>

#include "core/primitives/simple/f_table.h"

#define AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi")))
#define AVX512_INLINE AVX512_TARGET __attribute__((always_inline)) inline

namespace avalanche::skipjack2_lanes::avx512 {
namespace {

constexpr size_t kWordsPerGroup = 16;
constexpr size_t kGroups = 4;

struct Lanes {
  __m512i high;      // H
  __m512i low;       // L
  __m512i high_row;  // KH * 256: where row T[KH] starts
  __m512i low_row;   // KL * 256
};

AVX512_INLINE __mmask16 FirstWords(size_t count) {
  return static_cast<__mmask16>((uint32_t{1} << count) - 1);
}

struct Rounds {
  const TPermTable& table;
  __m512i f0, f1, f2, f3;  // FTable, 64 entries each

  // table[0][row + column] in the low byte of each lane, other bytes unknown.
  AVX512_INLINE __m512i RowEntry(__m512i row, __m512i column) const {
    const __m512i entry = _mm512_add_epi32(row, column);
    const __m512i around = _mm512_i32gather_epi32(_mm512_srli_epi32(entry, 2), table.data(), 4);
    const __m512i place_bits = _mm512_and_si512(_mm512_slli_epi32(entry, 3), _mm512_set1_epi32(24));
    return _mm512_srlv_epi32(around, place_bits);
  }

  // FTable[x] for every byte x.
  AVX512_INLINE __m512i F(__m512i index) const {
    const __m512i below_128 = _mm512_permutex2var_epi8(f0, index, f1);
    const __m512i from_128 = _mm512_permutex2var_epi8(f2, index, f3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), below_128, from_128);
  }

  // (F(x) xor y) & 0xFF in each lane.
  AVX512_INLINE static __m512i XorLowByte(__m512i x, __m512i y) {
    return _mm512_ternarylogic_epi32(x, y, _mm512_set1_epi32(0xFF), 0x28);
  }

  AVX512_INLINE void Round(Lanes& s) const {
    const __m512i a = XorLowByte(F(RowEntry(s.high_row, s.low)), s.high);
    const __m512i b = XorLowByte(F(RowEntry(s.low_row, a)), s.low);
    s.high = b;
    s.low = a;
  }

  // Encrypts `count` words (at most kGroupsHere * 16) in independent groups,
  // whose gathers overlap.
  template <size_t kGroupsHere>
  AVX512_INLINE void Step(const uint16_t* blocks, const uint16_t* keys, uint16_t* out, size_t count,
                          uint8_t rounds) const {
    Lanes s[kGroupsHere];
    const __m512i low_byte = _mm512_set1_epi32(0xFF);
    for (size_t g = 0; g < kGroupsHere; ++g) {
      const size_t first = g * kWordsPerGroup;
      const __mmask16 mask =
          FirstWords(count > first ? std::min(count - first, kWordsPerGroup) : 0);
      const __m512i block = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(mask, blocks + first));
      const __m512i key = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(mask, keys + first));
      s[g] = {_mm512_srli_epi32(block, 8), _mm512_and_si512(block, low_byte),
              _mm512_and_si512(key, _mm512_set1_epi32(0xFF00)),
              _mm512_slli_epi32(_mm512_and_si512(key, low_byte), 8)};
    }
    for (unsigned r = 0; r < rounds; ++r) {
      for (size_t g = 0; g < kGroupsHere; ++g) Round(s[g]);
    }
    for (size_t g = 0; g < kGroupsHere; ++g) {
      const size_t first = g * kWordsPerGroup;
      const __mmask16 mask =
          FirstWords(count > first ? std::min(count - first, kWordsPerGroup) : 0);
      const __m512i word = _mm512_or_si512(_mm512_slli_epi32(s[g].high, 8), s[g].low);
      _mm256_mask_storeu_epi16(out + first, mask, _mm512_cvtepi32_epi16(word));
    }
  }
};

AVX512_INLINE __m512i LoadTable(const uint8_t* p) {
  return _mm512_loadu_si512(p);
}

}  // namespace

AVX512_TARGET void Encrypt(const TPermTable& table, const uint16_t* blocks, const uint16_t* keys,
                           uint16_t* out, size_t n, uint8_t rounds) {
  const Rounds run{table, LoadTable(FTable.data()), LoadTable(FTable.data() + 64),
                   LoadTable(FTable.data() + 128), LoadTable(FTable.data() + 192)};
  constexpr size_t kWide = kGroups * kWordsPerGroup;
  size_t i = 0;
  for (; i + kWide <= n; i += kWide) {
    run.Step<kGroups>(blocks + i, keys + i, out + i, kWide, rounds);
  }
  for (; i < n; i += kWordsPerGroup) {
    run.Step<1>(blocks + i, keys + i, out + i, std::min(n - i, kWordsPerGroup), rounds);
  }
}

}  // namespace avalanche::skipjack2_lanes::avx512

#endif
