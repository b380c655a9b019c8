// The AVX-512 form of BicCounter's flush. Every function carries the target
// attribute (see serpent_avx2.cc for why not the file's flags), and runs only
// when the processor has every set that Isa::kAvx512 names.
#include "core/counting/bic_counts_avx512.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include <algorithm>
#include <array>

#define AVX512                                                                  \
  __attribute__((                                                               \
      target("avx512f,avx512bw,avx512vl,avx512dq,avx512vpopcntdq,avx512bitalg," \
             "avx512vbmi")))

namespace avalanche::bic_avx512 {
namespace {

// A zmm's bytes.
using Bytes64 = std::array<uint8_t, 64>;
using Dwords16 = std::array<uint32_t, 16>;

// The vpermb index that turns four 16-byte differences (pair r in bytes 16r
// .. 16r + 15) into dword p holding byte p of the four, pair r in its byte r.
constexpr Bytes64 kDwordsOfBytes = [] {
  Bytes64 index{};
  for (size_t p = 0; p < 16; ++p) {
    for (size_t r = 0; r < 4; ++r) index[4 * p + r] = static_cast<uint8_t>(16 * r + p);
  }
  return index;
}();

// The vpermt2d indices of one step of a 16 x 16 dword transposition, in
// which registers i and i + b (i without bit b) swap bit b of the register
// number with bit b of the dword number: `low` makes register i, `high`
// register i + b. After the steps b = 1, 2, 4 and 8, dword p of register r
// holds what dword r of register p held.
struct Exchange {
  Dwords16 low;
  Dwords16 high;
};

constexpr std::array<Exchange, 4> kExchanges = [] {
  std::array<Exchange, 4> steps{};
  for (uint32_t s = 0; s < 4; ++s) {
    const uint32_t b = 1U << s;
    for (uint32_t p = 0; p < 16; ++p) {
      steps[s].low[p] = (p & b) != 0 ? 16 + (p & ~b) : p;
      steps[s].high[p] = (p & b) != 0 ? 16 + p : (p | b);
    }
  }
  return steps;
}();

// The vpshufbitqmb selections of bit i of every byte: mask bit 8g + t takes
// bit i of byte t of qword g.
constexpr std::array<Bytes64, 8> kBitOfEveryByte = [] {
  std::array<Bytes64, 8> selections{};
  for (size_t i = 0; i < 8; ++i) {
    for (size_t g = 0; g < 8; ++g) {
      for (size_t t = 0; t < 8; ++t) selections[i][8 * g + t] = static_cast<uint8_t>(8 * t + i);
    }
  }
  return selections;
}();

AVX512 inline __m512i Load(const void* p) {
  return _mm512_loadu_si512(p);
}

// Bytes chunk .. chunk + 15 of the differences of pairs first .. first + 3,
// `bytes` bytes apart, pair r in bytes 16r .. 16r + 15.
AVX512 inline __m512i FourPairs(const uint8_t* first, size_t bytes) {
  if (bytes == 16) return Load(first);
  const auto piece = [&](size_t r) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + r * bytes));
  };
  __m512i x = _mm512_zextsi128_si512(piece(0));
  x = _mm512_inserti32x4(x, piece(1), 1);
  x = _mm512_inserti32x4(x, piece(2), 2);
  return _mm512_inserti32x4(x, piece(3), 3);
}

}  // namespace

namespace {

// One exchange step of the dword transposition (see kExchanges), b = 1 << s.
template <size_t S>
AVX512 inline void ExchangeStep(__m512i* r) {
  constexpr size_t b = size_t{1} << S;
  const __m512i low = Load(kExchanges[S].low.data());
  const __m512i high = Load(kExchanges[S].high.data());
#pragma GCC unroll 16
  for (size_t i = 0; i < 16; ++i) {
    if ((i & b) != 0) continue;
    const __m512i x = _mm512_permutex2var_epi32(r[i], low, r[i + b]);
    r[i + b] = _mm512_permutex2var_epi32(r[i], high, r[i + b]);
    r[i] = x;
  }
}

// TransposeBlock for 64 pairs (at group) and the 16 bytes from chunk (the
// first in_chunk of them compared), with bytes == 16 known when kSixteen.
template <bool kSixteen>
AVX512 inline void Transpose64(const uint8_t* group, size_t bytes, size_t chunk, size_t in_chunk,
                               uint64_t* out) {
  const __m512i dwords_of_bytes = Load(kDwordsOfBytes.data());
  __m512i r[16];  // NOLINT: std::array drops the vector type's alignment attribute
#pragma GCC unroll 16
  for (size_t z = 0; z < 16; ++z) {
    const uint8_t* first = group + 4 * z * (kSixteen ? 16 : bytes) + chunk;
    r[z] = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, dwords_of_bytes,
                                         kSixteen ? Load(first) : FourPairs(first, bytes));
  }
  ExchangeStep<0>(r);
  ExchangeStep<1>(r);
  ExchangeStep<2>(r);
  ExchangeStep<3>(r);
#pragma GCC unroll 16
  for (size_t p = 0; p < 16; ++p) {
    if (p == in_chunk) break;
#pragma GCC unroll 8
    for (size_t i = 0; i < 8; ++i) {
      out[8 * p + i] = _mm512_bitshuffle_epi64_mask(r[p], Load(kBitOfEveryByte[i].data()));
    }
  }
}

}  // namespace

// Per 64 pairs and 16 bytes: sixteen registers of four pairs each, their
// bytes grouped into dwords by byte number, a 16 x 16 dword transposition
// that leaves byte p of all 64 pairs in register p (pair 8g + t in byte t of
// qword g), and one bit gather per output bit.
AVX512 void TransposeBlock(const uint8_t* kept, size_t bytes, uint64_t* words, size_t stride) {
  for (size_t w = 0; w < 4; ++w) {
    const uint8_t* group = kept + 64 * w * bytes;
    if (bytes == 16) {
      Transpose64<true>(group, bytes, 0, 16, words + w * stride);
      continue;
    }
    for (size_t chunk = 0; chunk < bytes; chunk += 16) {
      Transpose64<false>(group, bytes, chunk, std::min<size_t>(16, bytes - chunk),
                         words + w * stride + 8 * chunk);
    }
  }
}

namespace {

// AddBitPairs for a known number of blocks: eight output bits k at a time,
// each word of output bit j broadcast and ANDed with the same word of the
// eight, the bits counted in each 64-bit lane and summed over the words.
template <size_t Blocks>
AVX512 uint32_t AddBitPairsOf(const uint64_t* words, int32_t n, uint32_t* pairs) {
  constexpr size_t kWords = 4 * Blocks;
  const auto stride = static_cast<size_t>(n);
  __m256i highest = _mm256_setzero_si256();
  for (int32_t j = 0; j + 1 < n; ++j) {
    const auto row = static_cast<size_t>(n - 1 - j);
    __m512i a[kWords];  // NOLINT: std::array drops the vector type's alignment attribute
    uint64_t any = 0;
    for (size_t w = 0; w < kWords; ++w) {
      const uint64_t x = words[w * stride + static_cast<size_t>(j)];
      any |= x;
      a[w] = _mm512_set1_epi64(static_cast<int64_t>(x));
    }
    if (any == 0) {
      pairs += row;
      continue;
    }
    const uint64_t* b = words + static_cast<size_t>(j) + 1;
    for (size_t k = 0; k < row; k += 8) {
      // Two sums, so that the additions of the words do not wait in one line.
      __m512i even = _mm512_setzero_si512();
      __m512i odd = _mm512_setzero_si512();
      for (size_t w = 0; w < kWords; w += 2) {
        even = _mm512_add_epi64(
            even, _mm512_popcnt_epi64(_mm512_and_si512(a[w], Load(b + w * stride + k))));
        odd = _mm512_add_epi64(
            odd, _mm512_popcnt_epi64(_mm512_and_si512(a[w + 1], Load(b + (w + 1) * stride + k))));
      }
      const __m256i both = _mm512_maskz_cvtepi64_epi32(0xFF, _mm512_add_epi64(even, odd));
      const auto in_row = static_cast<__mmask8>(row - k >= 8 ? 0xFFU : (1U << (row - k)) - 1);
      const __m256i counts =
          _mm256_maskz_add_epi32(in_row, _mm256_maskz_loadu_epi32(in_row, pairs + k), both);
      _mm256_mask_storeu_epi32(pairs + k, in_row, counts);
      highest = _mm256_max_epu32(highest, counts);
    }
    pairs += row;
  }
  __m128i half =
      _mm_max_epu32(_mm256_castsi256_si128(highest), _mm256_extracti128_si256(highest, 1));
  half = _mm_max_epu32(half, _mm_shuffle_epi32(half, 0x4E));
  half = _mm_max_epu32(half, _mm_shuffle_epi32(half, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(half));
}

}  // namespace

AVX512 uint32_t AddBitPairs(const uint64_t* words, int32_t n, int32_t blocks, uint32_t* pairs) {
  switch (blocks) {
    case 1:
      return AddBitPairsOf<1>(words, n, pairs);
    case 2:
      return AddBitPairsOf<2>(words, n, pairs);
    case 3:
      return AddBitPairsOf<3>(words, n, pairs);
    default:
      return AddBitPairsOf<4>(words, n, pairs);
  }
}

}  // namespace avalanche::bic_avx512

#endif
