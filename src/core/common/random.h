// The program-wide pseudo-random generator.
//
// PCG32 (XSH-RR output on a 64-bit LCG) with a 32-bit seed and Lemire's
// unbiased bounded draw. Everything is defined here, with no standard-library
// distribution involved, so the same seed gives the same sequence everywhere.
#pragma once

#include <cstdint>

namespace avalanche {

class Generator {
 public:
  explicit Generator(uint32_t seed = 0) { Seed(seed); }

  // Restarts the sequence from seed.
  void Seed(uint32_t seed);

  // The next 32 uniformly distributed bits.
  uint32_t NextWord();

  // A number uniformly distributed over 0 .. bound - 1; bound must be at least
  // 1 (RangeError otherwise). Consumes one word, or more when a draw is
  // rejected to keep the result unbiased; a bound of 1 still consumes one.
  uint32_t Below(uint32_t bound);

  friend bool operator==(const Generator&, const Generator&) = default;

 private:
  uint64_t state_ = 0;
  uint64_t increment_ = kDefaultIncrement;

  static constexpr uint64_t kDefaultIncrement = 1442695040888963407ULL;
};

// The one generator the whole program shares: seeded once at start-up by
// BuildPermTable, then drawn from for generated input sets.
Generator& GlobalGenerator();

}  // namespace avalanche
