// The AVX2 form of ColumnCounters' bit counting; see serpent_avx2.cc for why
// the functions carry the target attribute instead of the file -mavx2.
#include "core/bench/column_counters.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

namespace avalanche::counters_avx2 {

// POPCNT comes with every processor that has AVX2; without it the bit count
// is a library call.
__attribute__((target("avx2,popcnt"))) int32_t AddBits(uint8_t* counters, const uint32_t* diff,
                                                       int32_t words) {
  // Byte j of the result holds byte j div 8 of the word; masked by bit
  // j mod 8 and compared, it becomes 0xFF (that is -1) where the bit is set.
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                          2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bit = _mm256_set1_epi64x(static_cast<int64_t>(0x8040201008040201ULL));
  int32_t distance = 0;
  for (int32_t w = 0; w < words; ++w) {
    distance += _mm_popcnt_u32(diff[w]);
    const __m256i word = _mm256_set1_epi32(static_cast<int32_t>(diff[w]));
    const __m256i set =
        _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(word, spread), bit), bit);
    auto* p = reinterpret_cast<__m256i*>(counters + 32 * w);
    _mm256_storeu_si256(p, _mm256_sub_epi8(_mm256_loadu_si256(p), set));
  }
  return distance;
}

}  // namespace avalanche::counters_avx2

#endif
