// The AVX-512 kernels of the batch forms, on the byte-half frame of
// byte_halves_x86.h: 64 words per group. Every function carries the target
// attribute, so the file builds without -mavx512* and runs only where the
// dispatch in skipjack_gost_lanes.cc has found AVX-512 on the processor.
#include "core/primitives/simple/skipjack_gost_lanes_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include "core/primitives/f_table.h"
#include "core/primitives/simple/byte_halves_x86.h"

#define AVX512_TARGET AVALANCHE_BYTE_HALVES_AVX512
#define AVX512_INLINE AVALANCHE_BYTE_HALVES_AVX512_INLINE

namespace avalanche::skipjack_gost_lanes::avx512 {
namespace {

using byte_halves::avx512::ByteLookup;
using byte_halves::avx512::ByteTable;
using byte_halves::avx512::Halves;

// rotl(x, 5) of every byte: the 32-bit rotations put each byte's bits in
// place, one rotation its top three, the other its low five.
AVX512_INLINE __m512i RotateBytesLeft5(__m512i x) {
  return _mm512_ternarylogic_epi32(_mm512_set1_epi8(static_cast<char>(0xE0)),
                                   _mm512_rol_epi32(x, 5), _mm512_ror_epi32(x, 3), 0xCA);
}

struct GostRound {
  static constexpr bool kReadsKeys = true;

  AVX512_INLINE void operator()(Halves& h, const Halves& k) const {
    const __m512i a = _mm512_xor_si512(h.high, RotateBytesLeft5(_mm512_add_epi8(h.low, k.high)));
    const __m512i b = _mm512_xor_si512(h.low, RotateBytesLeft5(_mm512_add_epi8(a, k.low)));
    h = {a, b};
  }
};

struct SkipJackRound {
  static constexpr bool kReadsKeys = true;
  ByteTable f;

  AVX512_INLINE void operator()(Halves& h, const Halves& k) const {
    const __m512i a = _mm512_xor_si512(ByteLookup(f, _mm512_add_epi8(h.low, k.high)), h.high);
    const __m512i b = _mm512_xor_si512(ByteLookup(f, _mm512_add_epi8(a, k.low)), h.low);
    h = {b, a};
  }
};

}  // namespace

AVX512_TARGET void SkipJack(const uint16_t* blocks, const uint16_t* keys, uint16_t* out, size_t n,
                            uint8_t rounds) {
  const SkipJackRound round{byte_halves::avx512::LoadByteTable(FTable.data())};
  byte_halves::avx512::Run<4>(round, blocks, keys, out, n, rounds);
}

AVX512_TARGET void Gost(const uint16_t* blocks, const uint16_t* keys, uint16_t* out, size_t n,
                        uint8_t rounds) {
  byte_halves::avx512::Run<4>(GostRound{}, blocks, keys, out, n, rounds);
}

}  // namespace avalanche::skipjack_gost_lanes::avx512

#endif
