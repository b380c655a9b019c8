// The AVX2 kernels of the batch forms, on the byte-half frame of
// byte_halves_x86.h: 32 words per group. Every function carries the avx2
// target attribute, so the file builds without -mavx2 and runs only where the
// dispatch in skipjack_gost_lanes.cc has found AVX2 on the processor.
#include "core/primitives/simple/skipjack_gost_lanes_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include "core/primitives/f_table.h"
#include "core/primitives/simple/byte_halves_x86.h"

#define AVX2_TARGET AVALANCHE_BYTE_HALVES_AVX2
#define AVX2_INLINE AVALANCHE_BYTE_HALVES_AVX2_INLINE

namespace avalanche::skipjack_gost_lanes::avx2 {
namespace {

using byte_halves::avx2::ByteLookup;
using byte_halves::avx2::Halves;
using byte_halves::avx2::NibbleRows;

constexpr NibbleRows kFRows = byte_halves::avx2::MakeNibbleRows(FTable);

AVX2_INLINE __m256i RotateBytesLeft5(__m256i x) {
  const __m256i top3 =
      _mm256_and_si256(_mm256_slli_epi16(x, 5), _mm256_set1_epi8(static_cast<char>(0xE0)));
  const __m256i low5 = _mm256_and_si256(_mm256_srli_epi16(x, 3), _mm256_set1_epi8(0x1F));
  return _mm256_or_si256(top3, low5);
}

struct GostRound {
  static constexpr bool kReadsKeys = true;

  AVX2_INLINE void operator()(Halves& h, const Halves& k) const {
    const __m256i a = _mm256_xor_si256(h.high, RotateBytesLeft5(_mm256_add_epi8(h.low, k.high)));
    const __m256i b = _mm256_xor_si256(h.low, RotateBytesLeft5(_mm256_add_epi8(a, k.low)));
    h = {a, b};
  }
};

struct SkipJackRound {
  static constexpr bool kReadsKeys = true;

  AVX2_INLINE void operator()(Halves& h, const Halves& k) const {
    const __m256i a = _mm256_xor_si256(ByteLookup(kFRows, _mm256_add_epi8(h.low, k.high)), h.high);
    const __m256i b = _mm256_xor_si256(ByteLookup(kFRows, _mm256_add_epi8(a, k.low)), h.low);
    h = {b, a};
  }
};

}  // namespace

AVX2_TARGET void SkipJack(const uint16_t* blocks, const uint16_t* keys, uint16_t* out, size_t n,
                          uint8_t rounds) {
  byte_halves::avx2::Run<2>(SkipJackRound{}, blocks, keys, out, n, rounds);
}

AVX2_TARGET void Gost(const uint16_t* blocks, const uint16_t* keys, uint16_t* out, size_t n,
                      uint8_t rounds) {
  byte_halves::avx2::Run<2>(GostRound{}, blocks, keys, out, n, rounds);
}

}  // namespace avalanche::skipjack_gost_lanes::avx2

#endif
