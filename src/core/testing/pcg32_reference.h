// PCG32 (XSH-RR output on a 64-bit LCG) as PCG's reference code defines
// pcg32_srandom_r and pcg32_random_r, on any of its streams: the model the
// program's Generator is checked against, itself checked against the
// reference's published outputs.
#pragma once

#include <cstdint>

namespace avalanche::testing {

// The stream of PCG's single-stream generators (increment 2 * this + 1),
// the one Generator draws from.
inline constexpr uint64_t kPcgDefaultSequence = 1442695040888963407ULL >> 1U;

class Pcg32Reference {
 public:
  // Seeded as srandom(initial_state, sequence).
  Pcg32Reference(uint64_t initial_state, uint64_t sequence);

  uint32_t Next();

 private:
  uint64_t state_ = 0;
  uint64_t increment_ = 0;
};

}  // namespace avalanche::testing
