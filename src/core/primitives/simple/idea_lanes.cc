#include "core/primitives/simple/simple_lanes.h"

#include "core/primitives/simple/simple_primitives.h"
#include "core/primitives/simple/word16_vector_lanes.h"
#include "core/primitives/word16_lanes.h"

namespace avalanche {
namespace {

#if AVALANCHE_WORD16_VECTOR_LANES

// MulMod257 in 16-bit lanes of bytes a and b, both nonzero: a * b = 256 hi +
// lo, and 256 = -1 modulo 257, so the product is lo - hi, plus 257 when that
// is negative; 257 = 1 modulo 256 in the byte that is kept, and the sign
// shifted down is -1 exactly then. When a or b is 0 (standing for 256 =
// -1), the product is 1 - a - b, again modulo 256; the caller passes 1 - b,
// which for the key half does not change between rounds. Only the low byte
// of the result is the product: a round reduces it where a whole byte is
// needed (as a factor), and leaves the rest to later additions, whose low
// bytes do not depend on it, which keeps the chain of dependent operations
// short.
struct IdeaAvx2 {
  struct Key {
    __m256i high;
    __m256i low;
    __m256i one_minus_high;
  };

  AVALANCHE_TARGET_AVX2 static __m256i MulMod257(__m256i a, __m256i b, __m256i one_minus_b) {
    const __m256i product = _mm256_mullo_epi16(a, b);
    const __m256i difference = _mm256_sub_epi16(_mm256_and_si256(product, _mm256_set1_epi16(0xFF)),
                                                _mm256_srli_epi16(product, 8));
    const __m256i nonzero = _mm256_sub_epi16(difference, _mm256_srai_epi16(difference, 15));
    const __m256i zero = _mm256_cmpeq_epi16(product, _mm256_setzero_si256());
    return _mm256_blendv_epi8(nonzero, _mm256_sub_epi16(one_minus_b, a), zero);
  }

  AVALANCHE_TARGET_AVX2 static __m256i Byte(__m256i v) {
    return _mm256_and_si256(v, _mm256_set1_epi16(0xFF));
  }

  AVALANCHE_TARGET_AVX2 static Key Prepare(__m256i high, __m256i low) {
    return {high, low, _mm256_sub_epi16(_mm256_set1_epi16(1), high)};
  }

  // low may carry bits above its byte, from this round as from the last
  // (the frame's join drops them).
  AVALANCHE_TARGET_AVX2 static void Apply(__m256i& high, __m256i& low, const Key& key) {
    const __m256i a = MulMod257(high, key.high, key.one_minus_high);
    // Only the low byte of (L + A) * KL is kept, so neither term needs
    // reducing first.
    const __m256i c = Byte(_mm256_mullo_epi16(_mm256_add_epi16(low, a), key.low));
    high = c;
    low = MulMod257(Byte(a), c, _mm256_sub_epi16(_mm256_set1_epi16(1), c));
  }
};

// As IdeaAvx2, the zero case in a mask register.
struct IdeaAvx512 {
  struct Key {
    __m512i high;
    __m512i low;
    __m512i one_minus_high;
  };

  AVALANCHE_TARGET_AVX512 static __m512i MulMod257(__m512i a, __m512i b, __m512i one_minus_b) {
    const __m512i product = _mm512_mullo_epi16(a, b);
    const __m512i difference = _mm512_sub_epi16(_mm512_and_si512(product, _mm512_set1_epi16(0xFF)),
                                                _mm512_srli_epi16(product, 8));
    const __m512i nonzero = _mm512_sub_epi16(difference, _mm512_srai_epi16(difference, 15));
    return _mm512_mask_sub_epi16(nonzero, _mm512_testn_epi16_mask(product, product), one_minus_b,
                                 a);
  }

  AVALANCHE_TARGET_AVX512 static __m512i Byte(__m512i v) {
    return _mm512_and_si512(v, _mm512_set1_epi16(0xFF));
  }

  AVALANCHE_TARGET_AVX512 static Key Prepare(__m512i high, __m512i low) {
    return {high, low, _mm512_sub_epi16(_mm512_set1_epi16(1), high)};
  }

  AVALANCHE_TARGET_AVX512 static void Apply(__m512i& high, __m512i& low, const Key& key) {
    const __m512i a = MulMod257(high, key.high, key.one_minus_high);
    const __m512i c = Byte(_mm512_mullo_epi16(_mm512_add_epi16(low, a), key.low));
    high = c;
    low = MulMod257(Byte(a), c, _mm512_sub_epi16(_mm512_set1_epi16(1), c));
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
