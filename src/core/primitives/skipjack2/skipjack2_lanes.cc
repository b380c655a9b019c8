#include "core/primitives/skipjack2/skipjack2_lanes.h"

#include "core/primitives/skipjack2/skipjack2_lanes_kernels.h"

namespace avalanche {

void SkipJack2Encrypt16Lanes(const TPermTable& table, Isa isa, const uint16_t* blocks,
                             const uint16_t* keys, uint16_t* out, size_t n, uint8_t rounds) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (IsaRuns(isa, Isa::kAvx512)) {
    return skipjack2_lanes::avx512::Encrypt(table, blocks, keys, out, n, rounds);
  }
  if (IsaRuns(isa, Isa::kAvx2)) {
    return skipjack2_lanes::avx2::Encrypt(table, blocks, keys, out, n, rounds);
  }
#else
  (void)isa;
#endif
  for (size_t i = 0; i < n; ++i) out[i] = SkipJack2Encrypt16(table, blocks[i], keys[i], rounds);
}

void SkipJack2Encrypt16Lanes(Isa isa, const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
                             size_t n, uint8_t rounds) {
  SkipJack2Encrypt16Lanes(PermTable, isa, blocks, keys, out, n, rounds);
}

}  // namespace avalanche
