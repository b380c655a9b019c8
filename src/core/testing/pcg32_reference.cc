/*
 * Steps a 64-bit linear congruential state and draws each 32-bit output from the state before the
 * step.
 */
#include "core/testing/pcg32_reference.h"

namespace avalanche::testing {

Pcg32Reference::Pcg32Reference(uint64_t initial_state, uint64_t sequence)
    : increment_((sequence << 1U) | 1U) {
  Next();
  state_ += initial_state;
  Next();
}

uint32_t Pcg32Reference::Next() {
  const uint64_t old = state_;
  state_ = old * 6364136223846793005ULL + increment_;
  const auto xorshifted = static_cast<uint32_t>(((old >> 18U) ^ old) >> 27U);
  const auto rot = static_cast<uint32_t>(old >> 59U);
  // With rot 0 the mask makes the left shift 0, not an undefined 32.
  return (xorshifted >> rot) | (xorshifted << ((32U - rot) & 31U));
}

}  // namespace avalanche::testing
