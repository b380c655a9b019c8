// The AVX2 kernel of the batch form, on the byte-half frame of
// byte_halves_x86.h: 32 words per group, the folded tables read with
// vpshufb. Every function carries the avx2 target attribute, so the file
// builds without -mavx2 and runs only where the dispatch in
// skipjack2_lanes.cc has found AVX2 on the processor.
#include "core/primitives/skipjack2/skipjack2_lanes_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include "core/primitives/f_table.h"
#include "core/primitives/simple/byte_halves_x86.h"

#define AVX2_TARGET AVALANCHE_BYTE_HALVES_AVX2
#define AVX2_INLINE AVALANCHE_BYTE_HALVES_AVX2_INLINE

namespace avalanche::skipjack2_lanes::avx2 {
namespace {

using byte_halves::avx2::ByteLookup;
using byte_halves::avx2::Halves;
using byte_halves::avx2::Load;
using byte_halves::avx2::NibbleRows;

constexpr NibbleRows kFRows = byte_halves::avx2::MakeNibbleRows(FTable);

// folded = FTable[row[x]] for x = 0..255, 32 entries (two nibble rows) at a
// time.
AVX2_INLINE void Fold(const uint8_t* row, NibbleRows& folded) {
  for (size_t r = 0; r < 16; r += 2) {
    const __m256i pair = ByteLookup(kFRows, Load(row + 16 * r));
    _mm256_store_si256(reinterpret_cast<__m256i*>(folded.rows[r].data()),
                       _mm256_permute2x128_si256(pair, pair, 0x00));
    _mm256_store_si256(reinterpret_cast<__m256i*>(folded.rows[r + 1].data()),
                       _mm256_permute2x128_si256(pair, pair, 0x11));
  }
}

struct OneKeyRound {
  static constexpr bool kReadsKeys = false;
  NibbleRows high_row;  // FTable[T[KH][x]]
  NibbleRows low_row;   // FTable[T[KL][x]]

  AVX2_INLINE void operator()(Halves& h, const Halves& /*unused*/) const {
    const __m256i a = _mm256_xor_si256(ByteLookup(high_row, h.low), h.high);
    const __m256i b = _mm256_xor_si256(ByteLookup(low_row, a), h.low);
    h = {b, a};
  }
};

}  // namespace

AVX2_TARGET void EncryptUnderOneKey(const TPermTable& table, const uint16_t* blocks, uint16_t key,
                                    uint16_t* out, size_t n, uint8_t rounds) {
  OneKeyRound round;
  Fold(table[key >> 8U].data(), round.high_row);
  Fold(table[key & 0xFFU].data(), round.low_row);
  byte_halves::avx2::Run<2>(round, blocks, nullptr, out, n, rounds);
}

}  // namespace avalanche::skipjack2_lanes::avx2

#endif
