// The AVX-512 form of ColumnCounters' kept differences; see serpent_avx2.cc
// for why the functions carry the target attribute instead of the file
// -mavx512f.
#include "core/counting/column_counters_avx512.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

// GCC 12's intrinsics make their "undefined" vectors from themselves, which
// -Wmaybe-uninitialized reports wherever one of them is inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <array>

#define AVX512           \
  __attribute__((target( \
      "avx512f,avx512bw,avx512vl,avx512dq,avx512vpopcntdq,avx512bitalg,avx512vbmi,gfni,popcnt")))

namespace avalanche::counters_avx512 {
namespace {

// kBufferedPairs slots of four words per column.
constexpr size_t kSlots = ColumnCounters::kBufferedPairs;
static_assert(kSlots == 15, "a column's slots are read as three and three quarter registers");

// Words w and w + 1 of the eight lanes in one register, each masked
// difference in one ternary operation: (o ^ r) & m.
AVX512 inline __m512i MaskedRows(const ColumnCounters::LaneWords& outputs,
                                 const std::array<uint32_t, 4>& reference,
                                 const std::array<uint32_t, 4>& mask, size_t w) {
  // The rows of words w and w + 1 lie one after the other.
  const __m512i lanes = _mm512_loadu_si512(outputs[w].data());
  const __m512i ref =
      _mm512_mask_blend_epi32(0xFF00, _mm512_set1_epi32(static_cast<int>(reference[w])),
                              _mm512_set1_epi32(static_cast<int>(reference[w + 1])));
  const __m512i keep = _mm512_mask_blend_epi32(0xFF00, _mm512_set1_epi32(static_cast<int>(mask[w])),
                                               _mm512_set1_epi32(static_cast<int>(mask[w + 1])));
  return _mm512_ternarylogic_epi32(lanes, ref, keep, 0x28);
}

}  // namespace

AVX512 void KeepLaneDiffs(const ColumnCounters::LaneWords& outputs, int32_t begin, int32_t end,
                          const std::array<uint32_t, 4>& reference,
                          const std::array<uint32_t, 4>& mask, uint32_t* pending, uint8_t* kept) {
  const __m512i r01 = MaskedRows(outputs, reference, mask, 0);
  const __m512i r23 = MaskedRows(outputs, reference, mask, 2);
  // Dword 4i + w of the result is word w of lane i (lanes 0..3) or lane
  // i + 4: word w of lane l sits at 8w + l of the pair of registers.
  const __m512i first_half =
      _mm512_setr_epi32(0, 8, 16, 24, 1, 9, 17, 25, 2, 10, 18, 26, 3, 11, 19, 27);
  const __m512i second_half =
      _mm512_setr_epi32(4, 12, 20, 28, 5, 13, 21, 29, 6, 14, 22, 30, 7, 15, 23, 31);
  const __m512i low = _mm512_permutex2var_epi32(r01, first_half, r23);
  const __m512i high = _mm512_permutex2var_epi32(r01, second_half, r23);
  if (begin == 0 && end == 8) {
    // The common case: the eight differences in two stores, the eight kept
    // counts in one addition.
    _mm512_storeu_si512(pending, low);
    _mm512_storeu_si512(pending + 16, high);
    uint64_t counts;
    __builtin_memcpy(&counts, kept, sizeof counts);
    counts += 0x0101010101010101ULL;
    __builtin_memcpy(kept, &counts, sizeof counts);
    return;
  }
  alignas(64) std::array<uint32_t, 32> diffs;
  _mm512_store_si512(diffs.data(), low);
  _mm512_store_si512(diffs.data() + 16, high);
  const auto first = static_cast<size_t>(begin);
  const auto lanes = static_cast<size_t>(end - begin);
  __builtin_memcpy(pending, &diffs[4 * first], 4 * sizeof(uint32_t) * lanes);
  for (size_t i = 0; i < lanes; ++i) ++kept[i];
}

AVX512 void KeepGroupDiffs(const ColumnCounters::LaneWords* const* groups, size_t count,
                           int32_t begin, int32_t end, const std::array<uint32_t, 4>& reference,
                           const std::array<uint32_t, 4>& mask, uint32_t* pending, uint8_t* kept) {
  for (size_t g = 0; g < count; ++g) {
    const int32_t lane_begin = g == 0 ? begin : 0;
    const int32_t lane_end = g + 1 == count ? end : 8;
    KeepLaneDiffs(*groups[g], lane_begin, lane_end, reference, mask, pending, kept);
    const auto lanes = static_cast<size_t>(lane_end - lane_begin);
    pending += 4 * lanes;
    kept += lanes;
  }
}

namespace {

// The kept differences of one column: slots 4q .. 4q + 3 in z[q], the last
// slot zero.
struct ColumnSlots {
  __m512i z[4];
};

// Adds the kept differences of one column into its flip bytes and writes the distance of slot s to
// distance[2 * s].
AVX512 inline void AddColumn(const ColumnSlots& slots, uint8_t* counters, uint8_t* distance) {
  const __m512i* z = slots.z;
  const __m512i z0 = z[0];
  const __m512i z1 = z[1];
  const __m512i z2 = z[2];
  const __m512i z3 = z[3];
  // Byte m of eight slots s into byte s of one 64-bit lane: an 8 x 8 bit
  // matrix whose column j holds bit 8m + j of the eight slots. The affine
  // transformation with the unit vectors transposes it, so that the bits
  // set in byte j of the result count the slots with bit 8m + j.
  const __m512i low_bytes = _mm512_set_epi8(
      119, 103, 87, 71, 55, 39, 23, 7, 118, 102, 86, 70, 54, 38, 22, 6, 117, 101, 85, 69, 53, 37,
      21, 5, 116, 100, 84, 68, 52, 36, 20, 4, 115, 99, 83, 67, 51, 35, 19, 3, 114, 98, 82, 66, 50,
      34, 18, 2, 113, 97, 81, 65, 49, 33, 17, 1, 112, 96, 80, 64, 48, 32, 16, 0);
  const __m512i high_bytes = _mm512_add_epi8(low_bytes, _mm512_set1_epi8(8));
  const __m512i units = _mm512_set1_epi64(static_cast<int64_t>(0x8040201008040201ULL));
  const auto count = [&](__m512i a, __m512i b, __m512i order) AVX512 {
    return _mm512_popcnt_epi8(
        _mm512_gf2p8affine_epi64_epi8(units, _mm512_permutex2var_epi8(a, order, b), 0));
  };
  const __m512i low = _mm512_add_epi8(count(z0, z1, low_bytes), count(z2, z3, low_bytes));
  const __m512i high = _mm512_add_epi8(count(z0, z1, high_bytes), count(z2, z3, high_bytes));
  _mm512_storeu_si512(counters, _mm512_add_epi8(_mm512_loadu_si512(counters), low));
  _mm512_storeu_si512(counters + 64, _mm512_add_epi8(_mm512_loadu_si512(counters + 64), high));
  // The bits set in each slot: each slot's two halves summed into its low
  // half, every half cut to a byte.
  for (size_t r = 0; r < 4; ++r) {
    const __m512i counts = _mm512_popcnt_epi64(z[r]);
    const __m512i sums = _mm512_add_epi64(counts, _mm512_shuffle_epi32(counts, _MM_PERM_BADC));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(distance + 8 * r), _mm512_cvtepi64_epi8(sums));
  }
}

// Four registers of four 128-bit blocks each, transposed: block j of
// register i becomes block i of register j.
AVX512 inline void Transpose(const __m512i* in, ColumnSlots* out, size_t q) {
  const __m512i t0 = _mm512_shuffle_i64x2(in[0], in[1], 0x44);
  const __m512i t1 = _mm512_shuffle_i64x2(in[0], in[1], 0xEE);
  const __m512i t2 = _mm512_shuffle_i64x2(in[2], in[3], 0x44);
  const __m512i t3 = _mm512_shuffle_i64x2(in[2], in[3], 0xEE);
  out[0].z[q] = _mm512_shuffle_i64x2(t0, t2, 0x88);
  out[1].z[q] = _mm512_shuffle_i64x2(t0, t2, 0xDD);
  out[2].z[q] = _mm512_shuffle_i64x2(t1, t3, 0x88);
  out[3].z[q] = _mm512_shuffle_i64x2(t1, t3, 0xDD);
}

// Columns whose distances are counted together.
constexpr size_t kColumnGroup = 8;

}  // namespace

AVX512 void AddPending(uint32_t* pending, uint8_t* kept, int32_t columns, uint8_t* flip_bytes,
                       size_t byte_stride, uint8_t* distance_bytes, size_t distance_stride) {
  alignas(16) std::array<std::array<uint8_t, 32>, kColumnGroup> distance;
  std::array<uint8_t*, kColumnGroup> rows;
  const auto all = static_cast<size_t>(columns);
  const __m512i zero = _mm512_setzero_si512();
  for (size_t first = 0; first < all; first += kColumnGroup) {
    size_t active = 0;
    // Four columns at a time: slot s of the four in one register.
    for (size_t c0 = first; c0 < std::min(first + kColumnGroup, all); c0 += 4) {
      const size_t n = std::min<size_t>(4, all - c0);
      bool any = false;
      for (size_t j = 0; j < n; ++j) any = any || kept[c0 + j] != 0;
      if (!any) continue;
      const auto present = static_cast<__mmask16>((1U << (4 * n)) - 1U);
      __m512i slots[kSlots + 1];
      for (size_t s = 0; s < kSlots; ++s) {
        uint32_t* at = pending + 4 * (s * all + c0);
        slots[s] = _mm512_maskz_loadu_epi32(present, at);
        _mm512_mask_storeu_epi32(at, present, zero);
      }
      slots[kSlots] = zero;
      ColumnSlots by_column[4];
      for (size_t q = 0; q < 4; ++q) Transpose(&slots[4 * q], by_column, q);
      for (size_t j = 0; j < n; ++j) {
        const size_t column = c0 + j;
        if (kept[column] == 0) continue;
        AddColumn(by_column[j], flip_bytes + column * byte_stride, distance[active].data());
        uint8_t* row = distance_bytes + distance_stride * column;
        // A slot without a trial is counted as a trial of distance 0 below.
        // The bytes wrap, so only the end value has to be in range.
        row[0] = static_cast<uint8_t>(row[0] - (kSlots - kept[column]));
        kept[column] = 0;
        rows[active++] = row;
      }
    }
    // Slot by slot across the columns: one column's slots often share a
    // distance, and one increment of a byte after another waits for the
    // store before it each time.
    for (size_t s = 0; s < kSlots; ++s) {
      for (size_t j = 0; j < active; ++j) ++rows[j][distance[j][2 * s]];
    }
  }
}

}  // namespace avalanche::counters_avx512

#endif

namespace avalanche::counters_avx512 {

bool Supported() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool gfni = __builtin_cpu_supports("gfni") != 0;
  return gfni;
#else
  return false;
#endif
}

}  // namespace avalanche::counters_avx512
