// The program-wide pseudo-random generator.
//
// PCG32 (XSH-RR output on a 64-bit LCG) with a 32-bit seed and Lemire's
// unbiased bounded draw. Everything is defined here, with no standard-library
// distribution involved, so the same seed gives the same sequence everywhere.
#pragma once

#include <cstdint>

#include "core/common/errors.h"

namespace avalanche {

class Generator {
 public:
  // Everything is constexpr, so that what the program draws at start-up can
  // be drawn when it is compiled (see BuildPermTable).
  constexpr explicit Generator(uint32_t seed = 0) { Seed(seed); }

  // Restarts the sequence from seed.
  constexpr void Seed(uint32_t seed) {
    state_ = 0;
    NextWord();
    state_ += seed;
    NextWord();
  }

  // The next 32 uniformly distributed bits.
  constexpr uint32_t NextWord() {
    const uint64_t old = state_;
    state_ = old * kMultiplier + increment_;
    const auto xorshifted = static_cast<uint32_t>(((old >> 18U) ^ old) >> 27U);
    const auto rot = static_cast<uint32_t>(old >> 59U);
    return (xorshifted >> rot) | (xorshifted << ((32U - rot) & 31U));
  }

  // A number uniformly distributed over 0 .. bound - 1; bound must be at least
  // 1 (RangeError otherwise). Consumes one word, or more when a draw is
  // rejected to keep the result unbiased; a bound of 1 still consumes one.
  constexpr uint32_t Below(uint32_t bound) {
    if (bound == 0) throw RangeError();
    uint64_t product = uint64_t{NextWord()} * bound;
    auto low = static_cast<uint32_t>(product);
    if (low < bound) {
      // Reject the few low words that would make some results more likely.
      const uint32_t threshold = (0U - bound) % bound;
      while (low < threshold) {
        product = uint64_t{NextWord()} * bound;
        low = static_cast<uint32_t>(product);
      }
    }
    return static_cast<uint32_t>(product >> 32U);
  }

  friend bool operator==(const Generator&, const Generator&) = default;

 private:
  uint64_t state_ = 0;
  uint64_t increment_ = kDefaultIncrement;

  static constexpr uint64_t kDefaultIncrement = 1442695040888963407ULL;
  static constexpr uint64_t kMultiplier = 6364136223846793005ULL;
};

// The one generator the whole program shares: seeded once at start-up by
// BuildPermTable, then drawn from for generated input sets.
Generator& GlobalGenerator();

}  // namespace avalanche
