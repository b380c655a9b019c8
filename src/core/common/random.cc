#include "core/common/random.h"

#include "core/common/errors.h"

namespace avalanche {
namespace {

constexpr uint64_t kMultiplier = 6364136223846793005ULL;

}  // namespace

void Generator::Seed(uint32_t seed) {
  state_ = 0;
  NextWord();
  state_ += seed;
  NextWord();
}

uint32_t Generator::NextWord() {
  const uint64_t old = state_;
  state_ = old * kMultiplier + increment_;
  const auto xorshifted = static_cast<uint32_t>(((old >> 18U) ^ old) >> 27U);
  const auto rot = static_cast<uint32_t>(old >> 59U);
  return (xorshifted >> rot) | (xorshifted << ((32U - rot) & 31U));
}

uint32_t Generator::Below(uint32_t bound) {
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

Generator& GlobalGenerator() {
  static Generator generator;
  return generator;
}

}  // namespace avalanche
