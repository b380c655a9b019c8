#include "core/counting/bic_counts.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "core/common/checked.h"
#include "core/common/errors.h"
#include "core/counting/bic_counts_avx512.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace avalanche {

namespace {

size_t CountsPerColumn(int32_t compared_bits) {
  const auto n = static_cast<size_t>(std::max(compared_bits, 0));
  return n * (n == 0 ? 0 : n - 1) / 2;
}

}  // namespace

size_t BicCounts::Bytes(int32_t columns, int32_t compared_bits) {
  return ZeroedBytes::MappedSize(static_cast<size_t>(std::max(columns, 0)) *
                                 CountsPerColumn(compared_bits) * sizeof(uint32_t));
}

void BicCounts::Reset(int32_t columns, int32_t compared_bits) {
  RangeChecked(columns, 1, 1024);
  RangeChecked(compared_bits, 0, 512);
  const size_t size = static_cast<size_t>(columns) * CountsPerColumn(compared_bits);
  // The old counts go first: less memory at once, and none left behind
  // when there is no room for the new ones.
  counts_ = {};
  columns_ = 0;
  compared_bits_ = 0;
  counts_ = ZeroedArray<uint32_t>(size);
  columns_ = columns;
  compared_bits_ = compared_bits;
}

void BicCounts::Clear() {
  std::fill(counts_.begin(), counts_.end(), 0U);
}

bool operator==(const BicCounts& a, const BicCounts& b) {
  return a.columns_ == b.columns_ && a.compared_bits_ == b.compared_bits_ &&
         std::equal(a.counts_.begin(), a.counts_.end(), b.counts_.begin());
}

uint32_t BicCounts::At(int32_t column, int32_t j, int32_t k) const {
  RangeChecked(j, 1, compared_bits_ - 1);
  RangeChecked(k, j + 1, compared_bits_);
  const auto n = static_cast<size_t>(compared_bits_);
  const auto a = static_cast<size_t>(j - 1);
  const auto b = static_cast<size_t>(k - 1);
  return Column(RangeChecked(column, 1, columns_) - 1)[a * n - a * (a + 1) / 2 + (b - a - 1)];
}

std::span<const uint32_t> BicCounts::Column(int32_t column) const {
  RangeChecked(column, 0, columns_ - 1);
  const size_t pairs = BitPairsPerColumn();
  return {counts_.data() + static_cast<size_t>(column) * pairs, pairs};
}

std::span<uint32_t> BicCounts::Column(int32_t column) {
  RangeChecked(column, 0, columns_ - 1);
  const size_t pairs = BitPairsPerColumn();
  return {counts_.data() + static_cast<size_t>(column) * pairs, pairs};
}

BicTotals::BicTotals(BicCounts& counts, uint32_t limit)
    : counts_(counts),
      limit_(std::min<uint32_t>(limit, 2147483647)),
      locks_(std::make_unique<std::mutex[]>(static_cast<size_t>(std::max(counts.Columns(), 1)))) {}

namespace {

constexpr auto kBlockPairs = static_cast<size_t>(BicCounter::kPairsPerBlock);
// What the kept differences of one counter may take; see BicCounter.
constexpr size_t kKeptBytes = size_t{8} << 20;

// Byte r of x is row r of an 8 x 8 bit matrix, bit c its column c; returns
// the transpose: byte c of the result holds bit c of every byte of x, bit r
// taken from byte r.
uint64_t Transpose8x8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7U)) & 0x00AA00AA00AA00AAULL;
  x ^= t ^ (t << 7U);
  t = (x ^ (x >> 14U)) & 0x0000CCCC0000CCCCULL;
  x ^= t ^ (t << 14U);
  t = (x ^ (x >> 28U)) & 0x00000000F0F0F0F0ULL;
  x ^= t ^ (t << 28U);
  return x;
}

// For every output bit j < k of bits ([bit][4 * Blocks] words, one bit per
// pair): adds the pairs in which both changed into pairs[], in BicCounts'
// order, and returns the highest count written. The whole cost of the
// counting lies here: one AND and one bit count per 64 pairs and pair of
// output bits.
template <size_t Blocks>
uint32_t AddBitPairs(const uint64_t* bits, int32_t n, uint32_t* pairs) {
  constexpr size_t kWords = 4 * Blocks;
  uint32_t highest = 0;
  for (int32_t j = 0; j + 1 < n; ++j) {
    const uint64_t* a = bits + kWords * static_cast<size_t>(j);
    const auto row = static_cast<size_t>(n - 1 - j);
    uint64_t any = 0;
    for (size_t w = 0; w < kWords; ++w) any |= a[w];
    if (any == 0) {
      pairs += row;
      continue;
    }
    const uint64_t* b = a + kWords;
    for (size_t k = 0; k < row; ++k, b += kWords) {
      uint32_t both = 0;
      for (size_t w = 0; w < kWords; ++w) both += static_cast<uint32_t>(std::popcount(a[w] & b[w]));
      const uint32_t count = pairs[k] + both;
      pairs[k] = count;
      highest = std::max(highest, count);
    }
    pairs += row;
  }
  return highest;
}

// count(std::integral_constant<size_t, blocks>()) for blocks 1 to 4: the
// kernels are made for each number of blocks.
template <class Count>
uint32_t WithBlocks(int32_t blocks, Count count) {
  switch (blocks) {
    case 1:
      return count(std::integral_constant<size_t, 1>());
    case 2:
      return count(std::integral_constant<size_t, 2>());
    case 3:
      return count(std::integral_constant<size_t, 3>());
    default:
      return count(std::integral_constant<size_t, 4>());
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The bits set in each byte of x.
__attribute__((target("avx2"), always_inline)) inline __m256i CountBytes(__m256i x) {
  const __m256i nibble_bits = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1,
                                               1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low_nibbles = _mm256_set1_epi8(0x0F);
  const __m256i low = _mm256_shuffle_epi8(nibble_bits, _mm256_and_si256(x, low_nibbles));
  const __m256i high =
      _mm256_shuffle_epi8(nibble_bits, _mm256_and_si256(_mm256_srli_epi16(x, 4), low_nibbles));
  return _mm256_add_epi8(low, high);
}

// The bits set in each quarter of a[v] & b[v] summed over the blocks v, in
// four 64-bit lanes.
template <size_t Blocks>
__attribute__((target("avx2"), always_inline)) inline __m256i CountAnd(const __m256i* a,
                                                                       const uint64_t* b) {
  // At most 8 per byte and block: no byte wraps.
  __m256i bytes = _mm256_setzero_si256();
  for (size_t v = 0; v < Blocks; ++v) {
    const __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 4 * v));
    bytes = _mm256_add_epi8(bytes, CountBytes(_mm256_and_si256(a[v], bv)));
  }
  return _mm256_sad_epu8(bytes, _mm256_setzero_si256());
}

// The transposition of BicCounter::AddColumn for the kept differences of
// one block, `bytes` bytes each, at kept ([pair][byte]), 32 pairs at a time,
// into the eight 32-bit words at words + stride * bit of every output bit.
// Pairs 2i and 2i + 1 go into the two halves of register i, and four rounds
// of unpacking (register i with i + 8, into 2i and 2i + 1; bytes, then pairs
// of bytes, then four, then eight) leave byte q of all 32 pairs in register
// q, in an order of the pairs that is the same for every q. Bit 7 - s of
// byte p of group g's pairs is then, after s doublings, what movemask
// gathers into 32-bit word g of output bit 8p + 7 - s. Reads up to 15 bytes
// past the last pair's difference when `bytes` is not a multiple of 16.
__attribute__((target("avx2"))) void TransposeAvx2(const uint8_t* kept, size_t bytes,
                                                   uint32_t* words, size_t stride) {
  for (size_t g = 0; g < kBlockPairs / 32; ++g) {
    const uint8_t* group = kept + g * 32 * bytes;
    for (size_t chunk = 0; chunk < bytes; chunk += 16) {
      __m256i r[16];  // NOLINT: std::array drops the vector type's alignment attribute
      for (size_t i = 0; i < 16; ++i) {
        const uint8_t* even = group + (2 * i) * bytes + chunk;
        r[i] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(even))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(even + bytes)), 1);
      }
      __m256i t[16];  // NOLINT: likewise
      for (size_t i = 0; i < 8; ++i) {
        t[2 * i] = _mm256_unpacklo_epi8(r[i], r[i + 8]);
        t[2 * i + 1] = _mm256_unpackhi_epi8(r[i], r[i + 8]);
      }
      for (size_t i = 0; i < 8; ++i) {
        r[2 * i] = _mm256_unpacklo_epi16(t[i], t[i + 8]);
        r[2 * i + 1] = _mm256_unpackhi_epi16(t[i], t[i + 8]);
      }
      for (size_t i = 0; i < 8; ++i) {
        t[2 * i] = _mm256_unpacklo_epi32(r[i], r[i + 8]);
        t[2 * i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 8]);
      }
      for (size_t i = 0; i < 8; ++i) {
        r[2 * i] = _mm256_unpacklo_epi64(t[i], t[i + 8]);
        r[2 * i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 8]);
      }
      const size_t in_chunk = std::min<size_t>(16, bytes - chunk);
      for (size_t q = 0; q < in_chunk; ++q) {
        __m256i x = r[q];
        const size_t p = chunk + q;
        for (size_t s = 0; s < 8; ++s) {
          words[(8 * p + 7 - s) * stride + g] = static_cast<uint32_t>(_mm256_movemask_epi8(x));
          x = _mm256_add_epi8(x, x);
        }
      }
    }
  }
}

// AddBitPairs with AVX2, four output bits k at a time: the bits of each
// AND are counted by bytes (a table lookup per nibble) and over the blocks,
// summed into four 64-bit lanes, and the four pairs' sums packed into
// 16-bit fields of one lane (each at most 1024) before they are added into
// the counts.
template <size_t Blocks>
__attribute__((target("avx2,popcnt"))) uint32_t AddBitPairsAvx2(const uint64_t* bits, int32_t n,
                                                                uint32_t* pairs) {
  constexpr size_t kWords = 4 * Blocks;
  __m128i highest = _mm_setzero_si128();
  uint32_t highest_scalar = 0;
  for (int32_t j = 0; j + 1 < n; ++j) {
    const uint64_t* a_words = bits + kWords * static_cast<size_t>(j);
    __m256i a[Blocks];  // NOLINT: std::array drops the vector type's alignment attribute
    __m256i any = _mm256_setzero_si256();
    for (size_t v = 0; v < Blocks; ++v) {
      a[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a_words + 4 * v));
      any = _mm256_or_si256(any, a[v]);
    }
    const auto row = static_cast<size_t>(n - 1 - j);
    if (_mm256_testz_si256(any, any)) {
      pairs += row;
      continue;
    }
    const uint64_t* b = a_words + kWords;
    size_t k = 0;
    for (; k + 4 <= row; k += 4, b += 4 * kWords) {
      __m256i packed = CountAnd<Blocks>(a, b);
      packed = _mm256_or_si256(packed, _mm256_slli_epi64(CountAnd<Blocks>(a, b + kWords), 16));
      packed = _mm256_or_si256(packed, _mm256_slli_epi64(CountAnd<Blocks>(a, b + 2 * kWords), 32));
      packed = _mm256_or_si256(packed, _mm256_slli_epi64(CountAnd<Blocks>(a, b + 3 * kWords), 48));
      __m128i sum =
          _mm_add_epi64(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
      sum = _mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum));
      auto* out = reinterpret_cast<__m128i*>(pairs + k);
      const __m128i counts = _mm_add_epi32(_mm_loadu_si128(out), _mm_cvtepu16_epi32(sum));
      _mm_storeu_si128(out, counts);
      highest = _mm_max_epu32(highest, counts);
    }
    for (; k < row; ++k, b += kWords) {
      uint32_t both = 0;
      for (size_t w = 0; w < kWords; ++w) {
        both += static_cast<uint32_t>(_mm_popcnt_u64(a_words[w] & b[w]));
      }
      const uint32_t count = pairs[k] + both;
      pairs[k] = count;
      highest_scalar = std::max(highest_scalar, count);
    }
    pairs += row;
  }
  alignas(16) std::array<uint32_t, 4> lanes{};
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes.data()), highest);
  for (const uint32_t lane : lanes) highest_scalar = std::max(highest_scalar, lane);
  return highest_scalar;
}
#define AVALANCHE_BIC_AVX2 1
#else
#define AVALANCHE_BIC_AVX2 0
#endif

// Which code a counter asked for isa runs.
Isa BicIsa(Isa isa) {
  if (AVALANCHE_BIC_AVX2 && IsaRuns(isa, Isa::kAvx512)) return Isa::kAvx512;
  if (AVALANCHE_BIC_AVX2 && IsaRuns(isa, Isa::kAvx2)) return Isa::kAvx2;
  return Isa::kPortable;
}

// The words read past the bits by bic_avx512::AddBitPairs.
constexpr size_t kBitPairsPastEnd = 7;

}  // namespace

int32_t BicCounter::BlocksKept(int32_t columns, int32_t compared_bits, int64_t expected_pairs) {
  const auto bytes = static_cast<size_t>(compared_bits / 8);
  const size_t fitting =
      kKeptBytes / std::max<size_t>(1, static_cast<size_t>(columns) * bytes * kBlockPairs);
  const int64_t needed =
      expected_pairs / kPairsPerBlock + (expected_pairs % kPairsPerBlock != 0 ? 1 : 0);
  return static_cast<int32_t>(std::clamp<int64_t>(
      std::min(static_cast<int64_t>(std::min<size_t>(fitting, kMostBlocks)), needed), 1,
      kMostBlocks));
}

namespace {

// The bytes of the kept differences: 16 more for TransposeAvx2 to read past
// the end, where it does (they would take a 2 MiB page more at 512/512 bits).
size_t KeptBytes(int32_t columns, int32_t compared_bits, int32_t blocks) {
  const auto bytes = static_cast<size_t>(compared_bits / 8);
  return static_cast<size_t>(columns) * bytes * kBlockPairs * static_cast<size_t>(blocks) +
         (bytes % 16 == 0 ? 0 : 16);
}

}  // namespace

size_t BicCounter::Bytes(int32_t columns, int32_t compared_bits, int32_t blocks) {
  const auto column_count = static_cast<size_t>(columns);
  const size_t bit_pairs =
      (static_cast<size_t>(compared_bits) * 4 * static_cast<size_t>(blocks) + kBitPairsPastEnd) *
      sizeof(uint64_t);
  return ZeroedBytes::MappedSize(KeptBytes(columns, compared_bits, blocks)) + bit_pairs +
         column_count * (sizeof(uint8_t) + 2 * sizeof(int32_t));
}

size_t BicCounter::MostBytes(int32_t columns, int32_t compared_bits) {
  return Bytes(columns, compared_bits,
               BlocksKept(columns, compared_bits, std::numeric_limits<int64_t>::max()));
}

BicCounter::BicCounter(BicTotals& totals, Isa isa, int64_t expected_pairs)
    : totals_(totals),
      columns_(totals.counts_.Columns()),
      compared_bits_(totals.counts_.ComparedBits()),
      bytes_(static_cast<size_t>(compared_bits_ / 8)),
      isa_(BicIsa(isa)),
      blocks_(BlocksKept(columns_, compared_bits_, expected_pairs)) {
  try {
    kept_ = ZeroedArray<uint8_t>(KeptBytes(columns_, compared_bits_, blocks_));
    written_.assign(static_cast<size_t>(columns_), 0);
    filled_.assign(static_cast<size_t>(columns_), 0);
    bit_pairs_.assign(
        static_cast<size_t>(compared_bits_) * 4 * static_cast<size_t>(blocks_) + kBitPairsPastEnd,
        0);
    pending_columns_.reserve(static_cast<size_t>(columns_));
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryError();
  }
}

uint8_t* BicCounter::Slot(size_t column) {
  uint8_t* kept = Kept(column);
  auto& filled = filled_[column];
  const auto pair = static_cast<size_t>(pair_);
  // With no compared byte there is nothing kept (and no storage to point at).
  if (static_cast<size_t>(filled) < pair && bytes_ > 0) {
    std::memset(kept + static_cast<size_t>(filled) * bytes_, 0,
                (pair - static_cast<size_t>(filled)) * bytes_);
  }
  filled = std::max(filled, pair_ + 1);
  return kept + pair * bytes_;
}

void BicCounter::AddTrial(int32_t column, const uint32_t* diff, int32_t words) {
  uint8_t* kept = Slot(static_cast<size_t>(column));
  const size_t bytes = std::min(bytes_, 4 * static_cast<size_t>(words));
  if (bytes < bytes_) std::memset(kept + bytes, 0, bytes_ - bytes);
  size_t p = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Word by word: a copy of a length known only here would be a call.
    for (; p + 4 <= bytes; p += 4) std::memcpy(kept + p, diff + p / 4, 4);
  }
  for (; p < bytes; ++p) kept[p] = static_cast<uint8_t>(diff[p / 4] >> (8 * (p % 4)));
  uint32_t any = 0;
  for (int32_t w = 0; w < words; ++w) any |= diff[w];
  written_[static_cast<size_t>(column)] |= static_cast<uint8_t>(any != 0);
}

namespace {

#if AVALANCHE_BIC_AVX2
// AddLaneTrials for 16 compared bytes: the eight differences at once, each
// stored whole at keep(l), and whether each changed at all in bit l of the
// result.
template <class Keep>
__attribute__((target("avx2"))) uint32_t KeepLaneDiffs16(const BicCounter::LaneWords& outputs,
                                                         int32_t begin, int32_t end,
                                                         const std::array<uint32_t, 4>& reference,
                                                         const std::array<uint32_t, 4>& mask,
                                                         Keep keep) {
  __m256i d[4];  // NOLINT: std::array drops the vector type's alignment attribute
  for (size_t w = 0; w < 4; ++w) {
    const __m256i out = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(outputs[w].data()));
    d[w] = _mm256_and_si256(
        _mm256_xor_si256(out, _mm256_set1_epi32(static_cast<int32_t>(reference[w]))),
        _mm256_set1_epi32(static_cast<int32_t>(mask[w])));
  }
  const __m256i any = _mm256_or_si256(_mm256_or_si256(d[0], d[1]), _mm256_or_si256(d[2], d[3]));
  const auto unchanged = static_cast<uint32_t>(
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(any, _mm256_setzero_si256()))));
  // Lane l's four words in 128-bit half l / 4 of lanes[l % 4].
  const __m256i t0 = _mm256_unpacklo_epi32(d[0], d[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(d[0], d[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(d[2], d[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(d[2], d[3]);
  const __m256i lanes[4] = {// NOLINT: likewise
                            _mm256_unpacklo_epi64(t0, t2), _mm256_unpackhi_epi64(t0, t2),
                            _mm256_unpacklo_epi64(t1, t3), _mm256_unpackhi_epi64(t1, t3)};
  for (int32_t l = begin; l < end; ++l) {
    const __m256i x = lanes[l % 4];
    uint8_t* kept = keep(l);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(kept),
                     l < 4 ? _mm256_castsi256_si128(x) : _mm256_extracti128_si256(x, 1));
  }
  return ~unchanged & 0xFFU;
}
#endif

}  // namespace

void BicCounter::AddLaneTrials(int32_t first_column, const LaneWords& outputs, int32_t lane_begin,
                               int32_t lane_end, const std::array<uint32_t, 4>& reference,
                               const std::array<uint32_t, 4>& mask, int32_t words) {
#if AVALANCHE_BIC_AVX2
  if (isa_ != Isa::kPortable && bytes_ == 16 && words == 4) {
    const int32_t column_of_lane = first_column - lane_begin;
    const uint32_t changed =
        KeepLaneDiffs16(outputs, lane_begin, lane_end, reference, mask,
                        [&](int32_t l) { return Slot(static_cast<size_t>(column_of_lane + l)); });
    for (int32_t l = lane_begin; l < lane_end; ++l) {
      written_[static_cast<size_t>(column_of_lane + l)] |=
          static_cast<uint8_t>((changed >> l) & 1U);
    }
    return;
  }
#endif
  ForEachLaneDifference(
      first_column, outputs, lane_begin, lane_end, reference, mask,
      [&](int32_t column, const uint32_t* diff) { AddTrial(column, diff, words); });
}

void BicCounter::EndPair() {
  if (++pair_ == PairsPerFlush()) Flush();
}

uint32_t BicCounter::AddColumn(size_t column, int32_t blocks, uint32_t* pairs) {
  const auto used = static_cast<size_t>(blocks);
  const auto n = static_cast<size_t>(compared_bits_);
  // The pairs without a trial of this column since the last flush still
  // hold what an earlier one left.
  auto& filled = filled_[column];
  const size_t pairs_used = used * kBlockPairs;
  if (static_cast<size_t>(filled) < pairs_used) {
    std::memset(Kept(column) + static_cast<size_t>(filled) * bytes_, 0,
                (pairs_used - static_cast<size_t>(filled)) * bytes_);
  }
  filled = 0;
  for (size_t block = 0; block < used; ++block) {
    const uint8_t* kept = Kept(column) + block * kBlockPairs * bytes_;
#if AVALANCHE_BIC_AVX2
    if (isa_ == Isa::kAvx512) {
      bic_avx512::TransposeBlock(kept, bytes_, bit_pairs_.data() + 4 * block * n, n);
      continue;
    }
    if (isa_ == Isa::kAvx2) {
      TransposeAvx2(kept, bytes_, reinterpret_cast<uint32_t*>(bit_pairs_.data()) + 8 * block,
                    8 * used);
      continue;
    }
#endif
    // Byte g of the block's words of output bit 8p + i: bit i of byte p of
    // the block's pairs 8g .. 8g + 7.
    auto* bits = reinterpret_cast<uint8_t*>(bit_pairs_.data()) + 32 * block;
    for (size_t g = 0; g < kBlockPairs / 8; ++g) {
      const uint8_t* group = kept + 8 * g * bytes_;
      for (size_t p = 0; p < bytes_; ++p) {
        uint64_t x = 0;
        for (size_t r = 0; r < 8; ++r) x |= uint64_t{group[r * bytes_ + p]} << (8 * r);
        x = Transpose8x8(x);
        for (size_t i = 0; i < 8; ++i) {
          bits[(8 * p + i) * 32 * used + g] = static_cast<uint8_t>(x >> (8 * i));
        }
      }
    }
  }
  const uint64_t* bits = bit_pairs_.data();
#if AVALANCHE_BIC_AVX2
  if (isa_ == Isa::kAvx512) return bic_avx512::AddBitPairs(bits, compared_bits_, blocks, pairs);
  if (isa_ == Isa::kAvx2) {
    return WithBlocks(blocks, [&](auto b) {
      return AddBitPairsAvx2<decltype(b)::value>(bits, compared_bits_, pairs);
    });
  }
#endif
  return WithBlocks(
      blocks, [&](auto b) { return AddBitPairs<decltype(b)::value>(bits, compared_bits_, pairs); });
}

void BicCounter::Flush() {
  const int32_t blocks = (pair_ + kPairsPerBlock - 1) / kPairsPerBlock;
  pair_ = 0;
  if (compared_bits_ < 2 || blocks == 0) return;
  // As ColumnCounters::Flush: a column whose lock is taken is left for
  // later, and no worker sleeps on a lock.
  std::vector<int32_t>& left = pending_columns_;
  left.clear();
  for (int32_t c = 0; c < columns_; ++c) {
    // A column left out holds zeros up to filled_, which stays.
    if (written_[static_cast<size_t>(c)]) left.push_back(c);
  }
  uint32_t highest = 0;
  while (!left.empty()) {
    size_t still_taken = 0;
    for (const int32_t c : left) {
      const auto column = static_cast<size_t>(c);
      std::unique_lock lock(totals_.locks_[column], std::try_to_lock);
      if (!lock.owns_lock()) {
        left[still_taken++] = c;
        continue;
      }
      highest = std::max(highest, AddColumn(column, blocks, totals_.counts_.Column(c).data()));
      written_[column] = 0;
    }
    left.resize(still_taken);
  }
  // A flush adds at most 1024 to a count, so none wraps before this sees it
  // past the limit.
  if (highest > totals_.limit_) throw IntOverflowError();
}

}  // namespace avalanche
