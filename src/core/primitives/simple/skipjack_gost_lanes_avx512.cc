// The AVX-512 kernels of the batch forms. Every function carries the target
// attribute, so the file builds without -mavx512* and runs only where the
// dispatch in skipjack_gost_lanes.cc has found AVX-512 on the processor.
//
// A step takes 64 words and holds their high bytes in one register and their
// low bytes in another, so that a byte operation serves 64 encryptions; the
// 256-byte F-table lives in four registers and is read with two vpermi2b and
// a blend on each index's top bit.
#include "core/primitives/simple/skipjack_gost_lanes_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)

// GCC 12 takes the self-initialised _mm512_undefined_epi32() inside the
// intrinsics for an uninitialised read (GCC bug 105593).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <algorithm>

#include "core/primitives/simple/f_table.h"

#define AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi")))
#define AVX512_INLINE AVX512_TARGET __attribute__((always_inline)) inline

namespace avalanche::skipjack_gost_lanes::avx512 {
namespace {

constexpr size_t kWordsPerGroup = 64;

// The high and low bytes of 64 words, in the order vpackuswb leaves them.
struct Halves {
  __m512i high;
  __m512i low;
};

AVX512_INLINE __mmask32 FirstWords(size_t count) {
  return count >= 32 ? ~__mmask32{0} : static_cast<__mmask32>((uint64_t{1} << count) - 1);
}

// Words p[0 .. count) of at most 64; the missing ones read as zero and are
// never touched in memory.
AVX512_INLINE Halves LoadHalves(const uint16_t* p, size_t count) {
  const __m512i first = _mm512_maskz_loadu_epi16(FirstWords(count), p);
  const __m512i second = _mm512_maskz_loadu_epi16(FirstWords(count > 32 ? count - 32 : 0), p + 32);
  const __m512i low_byte = _mm512_set1_epi16(0xFF);
  return {
      _mm512_packus_epi16(_mm512_srli_epi16(first, 8), _mm512_srli_epi16(second, 8)),
      _mm512_packus_epi16(_mm512_and_si512(first, low_byte), _mm512_and_si512(second, low_byte))};
}

// The inverse of LoadHalves: vpunpck*bw undo vpackuswb lane by lane.
AVX512_INLINE void StoreHalves(uint16_t* p, size_t count, Halves h) {
  _mm512_mask_storeu_epi16(p, FirstWords(count), _mm512_unpacklo_epi8(h.low, h.high));
  _mm512_mask_storeu_epi16(p + 32, FirstWords(count > 32 ? count - 32 : 0),
                           _mm512_unpackhi_epi8(h.low, h.high));
}

// rotl(x, 5) of every byte: the 32-bit rotations put each byte's bits in
// place, one rotation its top three, the other its low five.
AVX512_INLINE __m512i RotateBytesLeft5(__m512i x) {
  return _mm512_ternarylogic_epi32(_mm512_set1_epi8(static_cast<char>(0xE0)),
                                   _mm512_rol_epi32(x, 5), _mm512_ror_epi32(x, 3), 0xCA);
}

struct GostRound {
  AVX512_INLINE void operator()(Halves& h, const Halves& k) const {
    const __m512i a = _mm512_xor_si512(h.high, RotateBytesLeft5(_mm512_add_epi8(h.low, k.high)));
    const __m512i b = _mm512_xor_si512(h.low, RotateBytesLeft5(_mm512_add_epi8(a, k.low)));
    h = {a, b};
  }
};

struct SkipJackRound {
  __m512i f0, f1, f2, f3;  // FTable, 64 entries each

  AVX512_INLINE __m512i F(__m512i index) const {
    const __m512i below_128 = _mm512_permutex2var_epi8(f0, index, f1);
    const __m512i from_128 = _mm512_permutex2var_epi8(f2, index, f3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), below_128, from_128);
  }

  AVX512_INLINE void operator()(Halves& h, const Halves& k) const {
    const __m512i a = _mm512_xor_si512(F(_mm512_add_epi8(h.low, k.high)), h.high);
    const __m512i b = _mm512_xor_si512(F(_mm512_add_epi8(a, k.low)), h.low);
    h = {b, a};
  }
};

// Encrypts `count` words (at most kGroups * 64) in kGroups independent
// groups, whose chains of dependent instructions overlap.
template <size_t kGroups, typename Round>
AVX512_INLINE void Step(const Round& round, const uint16_t* blocks, const uint16_t* keys,
                        uint16_t* out, size_t count, uint8_t rounds) {
  Halves h[kGroups];
  Halves k[kGroups];
  for (size_t g = 0; g < kGroups; ++g) {
    const size_t first = g * kWordsPerGroup;
    const size_t in_group = count > first ? std::min(count - first, kWordsPerGroup) : 0;
    h[g] = LoadHalves(blocks + first, in_group);
    k[g] = LoadHalves(keys + first, in_group);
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

template <size_t kGroups, typename Round>
AVX512_INLINE void Run(const Round& round, const uint16_t* blocks, const uint16_t* keys,
                       uint16_t* out, size_t n, uint8_t rounds) {
  constexpr size_t kWide = kGroups * kWordsPerGroup;
  size_t i = 0;
  for (; i + kWide <= n; i += kWide) {
    Step<kGroups>(round, blocks + i, keys + i, out + i, kWide, rounds);
  }
  for (; i < n; i += kWordsPerGroup) {
    Step<1>(round, blocks + i, keys + i, out + i, std::min(n - i, kWordsPerGroup), rounds);
  }
}

AVX512_INLINE __m512i LoadTable(const uint8_t* p) {
  return _mm512_loadu_si512(p);
}

}  // namespace

AVX512_TARGET void SkipJack(const uint16_t* blocks, const uint16_t* keys, uint16_t* out, size_t n,
                            uint8_t rounds) {
  const SkipJackRound round{LoadTable(FTable.data()), LoadTable(FTable.data() + 64),
                            LoadTable(FTable.data() + 128), LoadTable(FTable.data() + 192)};
  Run<4>(round, blocks, keys, out, n, rounds);
}

AVX512_TARGET void Gost(const uint16_t* blocks, const uint16_t* keys, uint16_t* out, size_t n,
                        uint8_t rounds) {
  Run<4>(GostRound{}, blocks, keys, out, n, rounds);
}

}  // namespace avalanche::skipjack_gost_lanes::avx512

#endif
