// The AVX2 form of ColumnCounters' bit counting; see serpent_avx2.cc for why
// the functions carry the target attribute instead of the file -mavx2.
#include "core/counting/column_counters_avx2.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include <array>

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

namespace {

#define AVX2_POPCNT __attribute__((target("avx2,popcnt")))

// A column's kept differences: kBufferedPairs slots of four words.
constexpr size_t kSlots = ColumnCounters::kBufferedPairs;
constexpr size_t kColumnWords = 4 * kSlots;

// Full adder on 128 bit positions at once: sum and carry of a + b + c.
AVX2_POPCNT inline void Add3(__m128i a, __m128i b, __m128i c, __m128i& sum, __m128i& carry) {
  const __m128i ab = _mm_xor_si128(a, b);
  sum = _mm_xor_si128(ab, c);
  carry = _mm_or_si128(_mm_and_si128(a, b), _mm_and_si128(ab, c));
}

// 0xFF in byte j where bit j mod 8 of byte j div 8 of the word the spread
// picked is set, 0 elsewhere.
AVX2_POPCNT inline __m256i BitsToBytes(__m256i spread) {
  const __m256i bit = _mm256_set1_epi64x(static_cast<int64_t>(0x8040201008040201ULL));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

}  // namespace

AVX2_POPCNT void KeepLaneDiffs(const ColumnCounters::LaneWords& outputs, int32_t begin, int32_t end,
                               const std::array<uint32_t, 4>& reference,
                               const std::array<uint32_t, 4>& mask, uint32_t* pending,
                               uint8_t* kept) {
  __m256i rows[4];
  for (size_t w = 0; w < 4; ++w) {
    const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(outputs[w].data()));
    rows[w] =
        _mm256_and_si256(_mm256_xor_si256(lanes, _mm256_set1_epi32(static_cast<int>(reference[w]))),
                         _mm256_set1_epi32(static_cast<int>(mask[w])));
  }
  // Four rows of eight words to eight differences of four words: lane l in
  // the low half of one register and lane l + 4 in its high half.
  const __m256i t0 = _mm256_unpacklo_epi32(rows[0], rows[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(rows[0], rows[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(rows[2], rows[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(rows[2], rows[3]);
  const __m256i pairs[4] = {_mm256_unpacklo_epi64(t0, t2), _mm256_unpackhi_epi64(t0, t2),
                            _mm256_unpacklo_epi64(t1, t3), _mm256_unpackhi_epi64(t1, t3)};
  const auto store = [&](size_t i, __m128i diff) {
    _mm_store_si128(reinterpret_cast<__m128i*>(pending + kColumnWords * i), diff);
    ++kept[i];
  };
  if (begin == 0 && end == 8) {
    // The common case, straight from the registers.
    for (size_t l = 0; l < 4; ++l) {
      store(l, _mm256_castsi256_si128(pairs[l]));
      store(l + 4, _mm256_extracti128_si256(pairs[l], 1));
    }
    return;
  }
  __m128i diffs[8];
  for (size_t l = 0; l < 4; ++l) {
    diffs[l] = _mm256_castsi256_si128(pairs[l]);
    diffs[l + 4] = _mm256_extracti128_si256(pairs[l], 1);
  }
  for (int32_t l = begin; l < end; ++l) {
    store(static_cast<size_t>(l - begin), diffs[static_cast<size_t>(l)]);
  }
}

AVX2_POPCNT void AddPending(uint32_t* pending, uint8_t* kept, int32_t columns, uint8_t* flip_bytes,
                            size_t byte_stride, uint8_t* distance_bytes, size_t distance_stride) {
  // Shuffle w copies the four bytes of word w, each eight times, from both
  // halves of a register that holds a bit plane twice.
  const __m256i spreads[4] = {
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3,
                       3, 3, 3, 3, 3, 3),
      _mm256_setr_epi8(4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7,
                       7, 7, 7, 7, 7, 7),
      _mm256_setr_epi8(8, 8, 8, 8, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 10, 10, 10, 10, 10, 10, 10,
                       10, 11, 11, 11, 11, 11, 11, 11, 11),
      _mm256_setr_epi8(12, 12, 12, 12, 12, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 14, 14, 14,
                       14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15, 15)};
  const __m128i zero = _mm_setzero_si128();
  static_assert(kSlots == 15, "the adder tree below sums fifteen differences");
  for (int32_t c = 0; c < columns; ++c) {
    const auto column = static_cast<size_t>(c);
    if (kept[column] == 0) continue;
    auto* slots = reinterpret_cast<__m128i*>(pending + kColumnWords * column);
    __m128i d[kSlots];
    uint8_t* distances = distance_bytes + distance_stride * column;
    for (size_t i = 0; i < kSlots; ++i) {
      d[i] = _mm_load_si128(slots + i);
      _mm_store_si128(slots + i, zero);
      const auto low = static_cast<uint64_t>(_mm_cvtsi128_si64(d[i]));
      const auto high = static_cast<uint64_t>(_mm_extract_epi64(d[i], 1));
      ++distances[_mm_popcnt_u64(low) + _mm_popcnt_u64(high)];
    }
    // A slot without a trial was counted as a trial of distance 0. The bytes
    // wrap, so only the end value has to be in range.
    distances[0] = static_cast<uint8_t>(distances[0] - (kSlots - kept[column]));
    kept[column] = 0;
    // The fifteen differences summed bit by bit into four bit planes of
    // weight 1, 2, 4 and 8.
    __m128i s[5], t[5];
    for (size_t i = 0; i < 5; ++i) Add3(d[3 * i], d[3 * i + 1], d[3 * i + 2], s[i], t[i]);
    __m128i s6, t6, ones, t7;
    Add3(s[0], s[1], s[2], s6, t6);
    Add3(s[3], s[4], s6, ones, t7);
    __m128i u1, e1, u2, e2, twos, e3;
    Add3(t[0], t[1], t[2], u1, e1);
    Add3(t[3], t[4], t6, u2, e2);
    Add3(u1, u2, t7, twos, e3);
    __m128i fours, eights;
    Add3(e1, e2, e3, fours, eights);
    const __m256i planes[4] = {_mm256_broadcastsi128_si256(ones), _mm256_broadcastsi128_si256(twos),
                               _mm256_broadcastsi128_si256(fours),
                               _mm256_broadcastsi128_si256(eights)};
    uint8_t* counters = flip_bytes + static_cast<size_t>(c) * byte_stride;
    for (size_t w = 0; w < 4; ++w) {
      __m256i sum = _mm256_and_si256(BitsToBytes(_mm256_shuffle_epi8(planes[0], spreads[w])),
                                     _mm256_set1_epi8(1));
      for (size_t k = 1; k < 4; ++k) {
        const __m256i weight = _mm256_set1_epi8(static_cast<char>(1 << k));
        sum = _mm256_or_si256(
            sum, _mm256_and_si256(BitsToBytes(_mm256_shuffle_epi8(planes[k], spreads[w])), weight));
      }
      auto* p = reinterpret_cast<__m256i*>(counters + 32 * w);
      _mm256_storeu_si256(p, _mm256_add_epi8(_mm256_loadu_si256(p), sum));
    }
  }
}

}  // namespace avalanche::counters_avx2

#endif
