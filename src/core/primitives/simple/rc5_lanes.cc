#include "core/primitives/simple/simple_lanes.h"

#include "core/primitives/simple/simple_primitives.h"
#include "core/primitives/simple/word16_vector_lanes.h"
#include "core/primitives/word16_lanes.h"

namespace avalanche {
namespace {

#if AVALANCHE_WORD16_VECTOR_LANES

// One half of the round, (rotl8(v, r mod 8) + k) mod 256 for bytes v, r and
// k in 16-bit lanes: p = v << (r mod 8) holds the rotation's left part in
// its low byte and the right part (v >> (8 - r mod 8), below bit r mod 8,
// where p is zero) in its high byte, so the low byte of p + (p >> 8) is the
// rotation. The bits above it are dropped with the sum's.
struct Rc5Avx2 {
  struct Key {
    __m256i high;
    __m256i low;
  };

  // 1 << r for r < 8 at index 8 + r of each 16-byte half; index 0, which
  // the zero high byte of each lane reads, gives 0.
  AVALANCHE_TARGET_AVX2 static __m256i PowersOfTwo() {
    return _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, -128,  //
                            0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, -128);
  }

  AVALANCHE_TARGET_AVX2 static __m256i Half(__m256i v, __m256i r, __m256i k) {
    const __m256i index =
        _mm256_or_si256(_mm256_and_si256(r, _mm256_set1_epi16(7)), _mm256_set1_epi16(8));
    const __m256i p = _mm256_mullo_epi16(v, _mm256_shuffle_epi8(PowersOfTwo(), index));
    const __m256i rotated = _mm256_add_epi16(p, _mm256_srli_epi16(p, 8));
    return _mm256_and_si256(_mm256_add_epi16(rotated, k), _mm256_set1_epi16(0xFF));
  }

  AVALANCHE_TARGET_AVX2 static Key Prepare(__m256i high, __m256i low) { return {high, low}; }

  AVALANCHE_TARGET_AVX2 static void Apply(__m256i& high, __m256i& low, const Key& key) {
    const __m256i a = Half(_mm256_xor_si256(high, low), low, key.high);
    const __m256i b = Half(_mm256_xor_si256(a, low), a, key.low);
    high = a;
    low = b;
  }
};

// As Rc5Avx2, with the variable 16-bit shift of AVX-512BW. The halves leave
// a round with bits above their byte, dropped only where a whole byte is
// needed, in the operation that also forms the value to be rotated: the
// shift count and the additions do not depend on them.
struct Rc5Avx512 {
  struct Key {
    __m512i high;
    __m512i low;
  };

  // (a ^ b) & c in one operation.
  AVALANCHE_TARGET_AVX512 static __m512i XorAnd(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi32(a, b, c, 0x28);
  }

  AVALANCHE_TARGET_AVX512 static __m512i Half(__m512i v, __m512i r, __m512i k) {
    const __m512i p = _mm512_sllv_epi16(v, _mm512_and_si512(r, _mm512_set1_epi16(7)));
    return _mm512_add_epi16(_mm512_add_epi16(p, _mm512_srli_epi16(p, 8)), k);
  }

  AVALANCHE_TARGET_AVX512 static Key Prepare(__m512i high, __m512i low) { return {high, low}; }

  AVALANCHE_TARGET_AVX512 static void Apply(__m512i& high, __m512i& low, const Key& key) {
    const __m512i byte = _mm512_set1_epi16(0xFF);
    const __m512i a = Half(XorAnd(high, low, byte), low, key.high);
    const __m512i b = Half(XorAnd(a, low, byte), a, key.low);
    high = a;
    low = b;
  }
};

#endif

}  // namespace

void Rc5Encrypt16Lanes(Isa isa, const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
                       size_t n, uint8_t rounds) {
#if AVALANCHE_WORD16_VECTOR_LANES
  if (IsaRuns(isa, Isa::kAvx512)) {
    return word16_lanes::avx512::Lanes<Rc5Avx512>(blocks, keys, out, n, rounds);
  }
  if (IsaRuns(isa, Isa::kAvx2)) {
    return word16_lanes::avx2::Lanes<Rc5Avx2>(blocks, keys, out, n, rounds);
  }
#endif
  Word16LanesPortable<Rc5Encrypt16>(blocks, keys, out, n, rounds);
}

}  // namespace avalanche
