/*
 * Sends each batch call to one implementation, chosen anew from isa: the AVX-512 kernel, else the
 * AVX2 kernel, else the portable loop over the scalar function. The chosen one gets the whole
 * batch, tail included, and no state is kept between calls.
 */
#include "core/primitives/simple/skipjack_gost_lanes.h"

#include "core/primitives/simple/simple_primitives.h"
#include "core/primitives/simple/skipjack_gost_lanes_kernels.h"
#include "core/primitives/word16_lanes.h"

#if defined(__x86_64__) && defined(__GNUC__)
// Must match the condition around the kernels' definitions: where that is false they have no
// bodies, and calls to them would not link.
#define AVALANCHE_SKIPJACK_GOST_LANES_X86 1
#else
#define AVALANCHE_SKIPJACK_GOST_LANES_X86 0
#endif

namespace avalanche {

void SkipJackEncrypt16Lanes(Isa isa, const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
                            size_t n, uint8_t rounds) {
#if AVALANCHE_SKIPJACK_GOST_LANES_X86
  // Tested before AVX2 so that the wider kernel wins where both tests hold.
  if (IsaRuns(isa, Isa::kAvx512))
    return skipjack_gost_lanes::avx512::SkipJack(blocks, keys, out, n, rounds);
  if (IsaRuns(isa, Isa::kAvx2))
    return skipjack_gost_lanes::avx2::SkipJack(blocks, keys, out, n, rounds);
#else
  (void)isa;
#endif
  Word16LanesPortable<SkipJackEncrypt16>(blocks, keys, out, n, rounds);
}

void GostEncrypt16Lanes(Isa isa, const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
                        size_t n, uint8_t rounds) {
#if AVALANCHE_SKIPJACK_GOST_LANES_X86
  if (IsaRuns(isa, Isa::kAvx512))
    return skipjack_gost_lanes::avx512::Gost(blocks, keys, out, n, rounds);
  if (IsaRuns(isa, Isa::kAvx2))
    return skipjack_gost_lanes::avx2::Gost(blocks, keys, out, n, rounds);
#else
  (void)isa;
#endif
  Word16LanesPortable<GostEncrypt16>(blocks, keys, out, n, rounds);
}

}  // namespace avalanche
