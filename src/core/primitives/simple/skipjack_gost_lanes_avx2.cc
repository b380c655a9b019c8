// The AVX2 kernels of the batch forms. Every function carries the avx2 target
// attribute, so the file builds without -mavx2 and runs only where the
// dispatch in skipjack_gost_lanes.cc has found AVX2 on the processor.
//
// A step takes 32 words and holds their high bytes in one register and their
// low bytes in another. The F-table is read as sixteen vpshufb lookups of 16
// entries, one per high nibble, narrowed to the index's row by a tree of
// fifteen blends on the nibble's four bits.
#include "core/primitives/simple/skipjack_gost_lanes_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/primitives/simple/f_table.h"

#define AVX2_TARGET __attribute__((target("avx2")))
#define AVX2_INLINE AVX2_TARGET __attribute__((always_inline)) inline

namespace avalanche::skipjack_gost_lanes::avx2 {
namespace {

constexpr size_t kWordsPerGroup = 32;

// Row r holds FTable[16 r .. 16 r + 15] in both 128-bit halves, as vpshufb
// looks up within each half.
struct alignas(32) NibbleRows {
  std::array<std::array<uint8_t, 32>, 16> rows;
};

constexpr NibbleRows MakeNibbleRows() {
  NibbleRows out{};
  for (size_t r = 0; r < 16; ++r) {
    for (size_t v = 0; v < 16; ++v) out.rows[r][v] = out.rows[r][v + 16] = FTable[16 * r + v];
  }
  return out;
}

constexpr NibbleRows kFRows = MakeNibbleRows();

// The high and low bytes of 32 words, in the order vpackuswb leaves them.
struct Halves {
  __m256i high;
  __m256i low;
};

AVX2_INLINE __m256i Load(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

AVX2_INLINE Halves LoadHalves(const uint16_t* p) {
  const __m256i first = Load(p);
  const __m256i second = Load(p + 16);
  const __m256i low_byte = _mm256_set1_epi16(0xFF);
  return {
      _mm256_packus_epi16(_mm256_srli_epi16(first, 8), _mm256_srli_epi16(second, 8)),
      _mm256_packus_epi16(_mm256_and_si256(first, low_byte), _mm256_and_si256(second, low_byte))};
}

// The inverse of LoadHalves: vpunpck*bw undo vpackuswb lane by lane.
AVX2_INLINE void StoreHalves(uint16_t* p, Halves h) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_unpacklo_epi8(h.low, h.high));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 16), _mm256_unpackhi_epi8(h.low, h.high));
}

AVX2_INLINE __m256i RotateBytesLeft5(__m256i x) {
  const __m256i top3 =
      _mm256_and_si256(_mm256_slli_epi16(x, 5), _mm256_set1_epi8(static_cast<char>(0xE0)));
  const __m256i low5 = _mm256_and_si256(_mm256_srli_epi16(x, 3), _mm256_set1_epi8(0x1F));
  return _mm256_or_si256(top3, low5);
}

struct GostRound {
  AVX2_INLINE void operator()(Halves& h, const Halves& k) const {
    const __m256i a = _mm256_xor_si256(h.high, RotateBytesLeft5(_mm256_add_epi8(h.low, k.high)));
    const __m256i b = _mm256_xor_si256(h.low, RotateBytesLeft5(_mm256_add_epi8(a, k.low)));
    h = {a, b};
  }
};

struct SkipJackRound {
  AVX2_INLINE static __m256i F(__m256i index) {
    const __m256i column = _mm256_and_si256(index, _mm256_set1_epi8(0x0F));
    __m256i rows[16];
    for (size_t r = 0; r < 16; ++r)
      rows[r] = _mm256_shuffle_epi8(Load(kFRows.rows[r].data()), column);
    // vpblendvb picks by each byte's top bit: shift index bit 4, 5, 6, 7 there.
    const __m256i bit4 = _mm256_slli_epi16(index, 3);
    for (size_t r = 0; r < 8; ++r) rows[r] = _mm256_blendv_epi8(rows[2 * r], rows[2 * r + 1], bit4);
    const __m256i bit5 = _mm256_slli_epi16(index, 2);
    for (size_t r = 0; r < 4; ++r) rows[r] = _mm256_blendv_epi8(rows[2 * r], rows[2 * r + 1], bit5);
    const __m256i bit6 = _mm256_slli_epi16(index, 1);
    for (size_t r = 0; r < 2; ++r) rows[r] = _mm256_blendv_epi8(rows[2 * r], rows[2 * r + 1], bit6);
    return _mm256_blendv_epi8(rows[0], rows[1], index);
  }

  AVX2_INLINE void operator()(Halves& h, const Halves& k) const {
    const __m256i a = _mm256_xor_si256(F(_mm256_add_epi8(h.low, k.high)), h.high);
    const __m256i b = _mm256_xor_si256(F(_mm256_add_epi8(a, k.low)), h.low);
    h = {b, a};
  }
};

// Encrypts kGroups * 32 words in kGroups independent groups, whose chains of
// dependent instructions overlap.
template <size_t kGroups, typename Round>
AVX2_INLINE void Step(const Round& round, const uint16_t* blocks, const uint16_t* keys,
                      uint16_t* out, uint8_t rounds) {
  Halves h[kGroups];
  Halves k[kGroups];
  for (size_t g = 0; g < kGroups; ++g) {
    h[g] = LoadHalves(blocks + g * kWordsPerGroup);
    k[g] = LoadHalves(keys + g * kWordsPerGroup);
  }
  for (unsigned r = 0; r < rounds; ++r) {
    for (size_t g = 0; g < kGroups; ++g) round(h[g], k[g]);
  }
  for (size_t g = 0; g < kGroups; ++g) StoreHalves(out + g * kWordsPerGroup, h[g]);
}

template <size_t kGroups, typename Round>
AVX2_INLINE void Run(const Round& round, const uint16_t* blocks, const uint16_t* keys,
                     uint16_t* out, size_t n, uint8_t rounds) {
  constexpr size_t kWide = kGroups * kWordsPerGroup;
  size_t i = 0;
  for (; i + kWide <= n; i += kWide) Step<kGroups>(round, blocks + i, keys + i, out + i, rounds);
  for (; i + kWordsPerGroup <= n; i += kWordsPerGroup) {
    Step<1>(round, blocks + i, keys + i, out + i, rounds);
  }
  if (i == n) return;
  // The last words go through a zero-filled group of their own, so that no
  // load or store passes the arrays' ends.
  const size_t rest = n - i;
  uint16_t block_words[kWordsPerGroup] = {};
  uint16_t key_words[kWordsPerGroup] = {};
  std::memcpy(block_words, blocks + i, rest * sizeof(uint16_t));
  std::memcpy(key_words, keys + i, rest * sizeof(uint16_t));
  Step<1>(round, block_words, key_words, block_words, rounds);
  std::memcpy(out + i, block_words, rest * sizeof(uint16_t));
}

}  // namespace

AVX2_TARGET void SkipJack(const uint16_t* blocks, const uint16_t* keys, uint16_t* out, size_t n,
                          uint8_t rounds) {
  Run<2>(SkipJackRound{}, blocks, keys, out, n, rounds);
}

AVX2_TARGET void Gost(const uint16_t* blocks, const uint16_t* keys, uint16_t* out, size_t n,
                      uint8_t rounds) {
  Run<2>(GostRound{}, blocks, keys, out, n, rounds);
}

}  // namespace avalanche::skipjack_gost_lanes::avx2

#endif
