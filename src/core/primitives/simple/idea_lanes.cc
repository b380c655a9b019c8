#include "core/primitives/simple/simple_lanes.h"

#include "core/primitives/simple/simple_primitives.h"
#include "core/primitives/simple/word16_vector_lanes.h"
#include "core/primitives/word16_lanes.h"

namespace avalanche {
namespace {

#if AVALANCHE_WORD16_VECTOR_LANES

// MulMod257 in 16-bit lanes of bytes a and b, both nonzero: a * b = 256 hi +
// lo, and 256 = -1 modulo 257, so the product is lo - hi, plus 257 when that
// is negative; 257 = 1 modulo 256 in the byte that is kept. When a or b is 0
// (standing for 256 = -1), the product is 1 - a - b, again modulo 256; the
// caller passes 1 - b, which for the key half does not change between
// rounds.
struct IdeaAvx2 {
  struct Key {
    __m256i high;
    __m256i low;
    __m256i one_minus_high;
  };

  AVALANCHE_TARGET_AVX2 static __m256i MulMod257(__m256i a, __m256i b, __m256i one_minus_b) {
    const __m256i product = _mm256_mullo_epi16(a, b);
    const __m256i lo = _mm256_and_si256(product, _mm256_set1_epi16(0xFF));
    const __m256i hi = _mm256_srli_epi16(product, 8);
    // lo, hi < 256: the signed comparison is the unsigned one.
    const __m256i borrow = _mm256_cmpgt_epi16(hi, lo);
    const __m256i nonzero = _mm256_sub_epi16(_mm256_sub_epi16(lo, hi), borrow);
    const __m256i zero = _mm256_cmpeq_epi16(product, _mm256_setzero_si256());
    const __m256i with_256 = _mm256_sub_epi16(one_minus_b, a);
    return _mm256_and_si256(_mm256_blendv_epi8(nonzero, with_256, zero), _mm256_set1_epi16(0xFF));
  }

  AVALANCHE_TARGET_AVX2 static Key Prepare(__m256i high, __m256i low) {
    return {high, low, _mm256_sub_epi16(_mm256_set1_epi16(1), high)};
  }

  AVALANCHE_TARGET_AVX2 static void Apply(__m256i& high, __m256i& low, const Key& key) {
    const __m256i a = MulMod257(high, key.high, key.one_minus_high);
    // Only the low byte of (L + A) * KL is kept, so neither factor needs
    // reducing first.
    const __m256i c = _mm256_and_si256(_mm256_mullo_epi16(_mm256_add_epi16(low, a), key.low),
                                       _mm256_set1_epi16(0xFF));
    high = c;
    low = MulMod257(a, c, _mm256_sub_epi16(_mm256_set1_epi16(1), c));
  }
};

// As IdeaAvx2, with the comparisons in mask registers.
struct IdeaAvx512 {
  struct Key {
    __m512i high;
    __m512i low;
    __m512i one_minus_high;
  };

  AVALANCHE_TARGET_AVX512 static __m512i MulMod257(__m512i a, __m512i b, __m512i one_minus_b) {
    const __m512i product = _mm512_mullo_epi16(a, b);
    const __m512i lo = _mm512_and_si512(product, _mm512_set1_epi16(0xFF));
    const __m512i hi = _mm512_srli_epi16(product, 8);
    __m512i result = _mm512_sub_epi16(lo, hi);
    result = _mm512_mask_add_epi16(result, _mm512_cmplt_epu16_mask(lo, hi), result,
                                   _mm512_set1_epi16(1));
    result =
        _mm512_mask_sub_epi16(result, _mm512_testn_epi16_mask(product, product), one_minus_b, a);
    return _mm512_and_si512(result, _mm512_set1_epi16(0xFF));
  }

  AVALANCHE_TARGET_AVX512 static Key Prepare(__m512i high, __m512i low) {
    return {high, low, _mm512_sub_epi16(_mm512_set1_epi16(1), high)};
  }

  AVALANCHE_TARGET_AVX512 static void Apply(__m512i& high, __m512i& low, const Key& key) {
    const __m512i a = MulMod257(high, key.high, key.one_minus_high);
    const __m512i c = _mm512_and_si512(_mm512_mullo_epi16(_mm512_add_epi16(low, a), key.low),
                                       _mm512_set1_epi16(0xFF));
    high = c;
    low = MulMod257(a, c, _mm512_sub_epi16(_mm512_set1_epi16(1), c));
  }
};

#endif

}  // namespace

void IdeaEncrypt16Lanes(Isa isa, const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
                        size_t n, uint8_t rounds) {
#if AVALANCHE_WORD16_VECTOR_LANES
  if (IsaRuns(isa, Isa::kAvx512)) {
    return word16_lanes::avx512::Lanes<IdeaAvx512>(blocks, keys, out, n, rounds);
  }
  if (IsaRuns(isa, Isa::kAvx2)) {
    return word16_lanes::avx2::Lanes<IdeaAvx2>(blocks, keys, out, n, rounds);
  }
#endif
  Word16LanesPortable<IdeaEncrypt16>(blocks, keys, out, n, rounds);
}

}  // namespace avalanche
