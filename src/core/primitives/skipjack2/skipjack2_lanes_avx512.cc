// The AVX-512 kernel of the batch form, on the byte-half frame of
// byte_halves_x86.h: 64 words per group, the folded tables in eight
// registers. Every function carries the target attribute, so the file builds
// without -mavx512* and runs only where the dispatch in skipjack2_lanes.cc
// has found AVX-512 on the processor.
#include "core/primitives/skipjack2/skipjack2_lanes_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include "core/primitives/f_table.h"
#include "core/primitives/simple/byte_halves_x86.h"

#define AVX512_TARGET AVALANCHE_BYTE_HALVES_AVX512
#define AVX512_INLINE AVALANCHE_BYTE_HALVES_AVX512_INLINE

namespace avalanche::skipjack2_lanes::avx512 {
namespace {

using byte_halves::avx512::ByteLookup;
using byte_halves::avx512::ByteTable;
using byte_halves::avx512::Halves;
using byte_halves::avx512::LoadByteTable;

// FTable[row[x]] for x = 0..255.
AVX512_INLINE ByteTable Folded(const ByteTable& f, const uint8_t* row) {
  const ByteTable entries = LoadByteTable(row);
  return {ByteLookup(f, entries.q0), ByteLookup(f, entries.q1), ByteLookup(f, entries.q2),
          ByteLookup(f, entries.q3)};
}

struct OneKeyRound {
  static constexpr bool kReadsKeys = false;
  ByteTable high_row;  // FTable[T[KH][x]]
  ByteTable low_row;   // FTable[T[KL][x]]

  AVX512_INLINE void operator()(Halves& h, const Halves& /*unused*/) const {
    const __m512i a = _mm512_xor_si512(ByteLookup(high_row, h.low), h.high);
    const __m512i b = _mm512_xor_si512(ByteLookup(low_row, a), h.low);
    h = {b, a};
  }
};

}  // namespace

AVX512_TARGET void FoldRows(const TPermTable& table, const uint8_t* rows, size_t count,
                            FoldedRow* folded) {
  const ByteTable f = LoadByteTable(FTable.data());
  for (size_t j = 0; j < count; ++j) {
    const ByteTable row = Folded(f, table[rows[j]].data());
    uint8_t* to = folded[j].data();
    _mm512_storeu_si512(to, row.q0);
    _mm512_storeu_si512(to + 64, row.q1);
    _mm512_storeu_si512(to + 128, row.q2);
    _mm512_storeu_si512(to + 192, row.q3);
  }
}

AVX512_TARGET void EncryptUnderOneKey(const TPermTable& table, const uint16_t* blocks, uint16_t key,
                                      uint16_t* out, size_t n, uint8_t rounds) {
  const ByteTable f = LoadByteTable(FTable.data());
  const OneKeyRound round{Folded(f, table[key >> 8U].data()), Folded(f, table[key & 0xFFU].data())};
  byte_halves::avx512::Run<4>(round, blocks, nullptr, out, n, rounds);
}

}  // namespace avalanche::skipjack2_lanes::avx512

#endif
