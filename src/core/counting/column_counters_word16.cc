// ColumnCounters::AddWord16Trials: the trials of a 16-bit primitive's pair,
// many columns in one call. The vector forms carry target attributes (see
// serpent_avx2.cc) and run only where the dispatch has found their set.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/counting/column_counters.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define AVALANCHE_WORD16_TRIALS_SIMD 1
#include <immintrin.h>
#else
#define AVALANCHE_WORD16_TRIALS_SIMD 0
#endif

namespace avalanche {
namespace {

#if AVALANCHE_WORD16_TRIALS_SIMD

// POPCNT comes with every processor that has AVX2; without it the bit count
// is a library call.
#define AVALANCHE_TARGET_AVX2_POPCNT __attribute__((target("avx2,popcnt")))
#define AVALANCHE_TARGET_AVX512_POPCNT \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx2,popcnt")))

// flips and distances: the flip and distance bytes of the first column;
// column i's lie flip_stride and distance_stride bytes further on per i.
// Each difference adds into the first 16 flip bytes of its column and into
// the distance byte of its bit count.
AVALANCHE_TARGET_AVX2_POPCNT void AddTrialsAvx2(uint8_t* flips, size_t flip_stride,
                                                uint8_t* distances, size_t distance_stride,
                                                const uint16_t* diffs, size_t count) {
  // Byte j takes byte j div 8 of the difference; masked by bit j mod 8 and
  // compared, it becomes 0xFF (that is -1) where the bit is set.
  const __m128i spread = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
  const __m128i bit = _mm_set1_epi64x(static_cast<int64_t>(0x8040201008040201ULL));
  for (size_t i = 0; i < count; ++i) {
    const unsigned diff = diffs[i];
    const __m128i word = _mm_set1_epi16(static_cast<int16_t>(diff));
    const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(_mm_shuffle_epi8(word, spread), bit), bit);
    auto* p = reinterpret_cast<__m128i*>(flips + i * flip_stride);
    _mm_storeu_si128(p, _mm_sub_epi8(_mm_loadu_si128(p), set));
    ++distances[i * distance_stride + static_cast<size_t>(_mm_popcnt_u32(diff))];
  }
}

#define AVALANCHE_TARGET_AVX512_BITALG \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512bitalg,avx512vbmi,avx2,popcnt")))

// For 16 compared bits, 17 distance bytes per column: byte j of the
// distance bytes of 32 columns is that of distance j mod 17 in column j div
// 17, whose trial's bit count is byte 2 (j div 17) of a vector of 16-bit
// counts. Whole vectors of 64 bytes, the last one past the 32 columns.
constexpr size_t kDistanceStride16 = 17;
constexpr size_t kDistanceVectors16 = (32 * kDistanceStride16 + 63) / 64;

struct DistanceBytes {
  alignas(64) std::array<uint8_t, 64 * kDistanceVectors16> count_byte;
  alignas(64) std::array<uint8_t, 64 * kDistanceVectors16> distance;
};

constexpr DistanceBytes MakeDistanceBytes() {
  DistanceBytes bytes{};
  for (size_t j = 0; j < bytes.count_byte.size(); ++j) {
    bytes.count_byte[j] = static_cast<uint8_t>(2 * (j / kDistanceStride16) % 64);
    bytes.distance[j] = static_cast<uint8_t>(j % kDistanceStride16);
  }
  return bytes;
}

constexpr DistanceBytes kDistanceBytes16 = MakeDistanceBytes();

// The distances of up to 32 trials of 16 compared bits: each distance byte
// compares its own distance with that of its column's trial, and the bytes
// that match grow by one, nine vectors for 32 trials instead of 32 single
// increments.
AVALANCHE_TARGET_AVX512_BITALG void AddDistances16(uint8_t* distances, const uint16_t* diffs,
                                                   size_t count) {
  const __mmask32 trials = count >= 32 ? ~__mmask32{0} : (__mmask32{1} << count) - 1U;
  const __m512i counts = _mm512_popcnt_epi16(_mm512_maskz_loadu_epi16(trials, diffs));
  const __m512i one = _mm512_set1_epi8(1);
  const size_t bytes = count * kDistanceStride16;
  for (size_t offset = 0; offset < bytes; offset += 64) {
    const __mmask64 inside =
        bytes - offset >= 64 ? ~__mmask64{0} : (__mmask64{1} << (bytes - offset)) - 1U;
    const __m512i count_of_byte = _mm512_maskz_permutexvar_epi8(
        inside, _mm512_load_si512(kDistanceBytes16.count_byte.data() + offset), counts);
    const __mmask64 grows = _mm512_mask_cmpeq_epi8_mask(
        inside, count_of_byte, _mm512_load_si512(kDistanceBytes16.distance.data() + offset));
    uint8_t* p = distances + offset;
    _mm512_mask_storeu_epi8(p, grows, _mm512_add_epi8(_mm512_maskz_loadu_epi8(grows, p), one));
  }
}

// As AddTrialsAvx2, the difference itself the mask of the bytes that grow.
// Two columns 32 bytes apart (up to 32 compared bits) share one 64-byte
// vector.
AVALANCHE_TARGET_AVX512_BITALG void AddTrialsAvx512(uint8_t* flips, size_t flip_stride,
                                                    uint8_t* distances, size_t distance_stride,
                                                    const uint16_t* diffs, size_t count) {
  size_t i = 0;
  if (flip_stride == 32) {
    const __m512i one = _mm512_set1_epi8(1);
    for (; i + 1 < count; i += 2) {
      const __mmask64 set = uint64_t{diffs[i]} | uint64_t{diffs[i + 1]} << 32U;
      uint8_t* p = flips + i * flip_stride;
      const __m512i bytes = _mm512_loadu_si512(p);
      _mm512_storeu_si512(p, _mm512_mask_add_epi8(bytes, set, bytes, one));
    }
  }
  const __m128i one = _mm_set1_epi8(1);
  for (; i < count; ++i) {
    auto* p = reinterpret_cast<__m128i*>(flips + i * flip_stride);
    const __m128i bytes = _mm_loadu_si128(p);
    _mm_storeu_si128(p, _mm_mask_add_epi8(bytes, static_cast<__mmask16>(diffs[i]), bytes, one));
  }
  if (distance_stride == kDistanceStride16) {
    for (i = 0; i < count; i += 32) {
      AddDistances16(distances + i * distance_stride, diffs + i, std::min<size_t>(count - i, 32));
    }
    return;
  }
  for (i = 0; i < count; ++i) {
    ++distances[i * distance_stride + static_cast<size_t>(_mm_popcnt_u32(diffs[i]))];
  }
}

#endif

}  // namespace

Isa ColumnCounters::Word16TrialsIsa(Isa isa) {
#if AVALANCHE_WORD16_TRIALS_SIMD
  if (IsaRuns(isa, Isa::kAvx512)) return Isa::kAvx512;
  if (IsaRuns(isa, Isa::kAvx2)) return Isa::kAvx2;
#endif
  return Isa::kPortable;
}

void ColumnCounters::AddWord16Trials(int32_t first_column, const uint16_t* diffs, int32_t count) {
  const int32_t words = std::min(DiffWords(), 1);
  // Kept differences are added on their own schedule, and without compared
  // bits there are no flip bytes to add into.
  if (word16_isa_ == Isa::kPortable || buffered_ || words == 0) {
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t diff = diffs[i];
      AddTrial(first_column + i, &diff, words);
    }
    return;
  }
#if AVALANCHE_WORD16_TRIALS_SIMD
  if (bic_ != nullptr) {
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t diff = diffs[i];
      bic_->AddTrial(first_column + i, &diff, words);
    }
  }
  const auto first = static_cast<size_t>(first_column);
  const auto distance_stride = static_cast<size_t>(compared_bits_ + 1);
  uint8_t* flips = flip_bytes_.data() + first * byte_stride_;
  uint8_t* distances = distance_bytes_.data() + first * distance_stride;
  const auto trials = static_cast<size_t>(count);
  if (word16_isa_ == Isa::kAvx512) {
    AddTrialsAvx512(flips, byte_stride_, distances, distance_stride, diffs, trials);
  } else {
    AddTrialsAvx2(flips, byte_stride_, distances, distance_stride, diffs, trials);
  }
#endif
}

}  // namespace avalanche
