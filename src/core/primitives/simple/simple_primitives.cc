#include "core/primitives/simple/simple_primitives.h"

#include "core/primitives/simple/simple_rounds.h"

namespace avalanche {
namespace {

using simple::Halves;

// Applies round(h, key halves) `rounds` times. Each primitive passes its
// round as a lambda of its own, so that the round is inlined into its loop.
template <typename Round>
uint16_t Iterate(uint16_t block, uint16_t key, uint8_t rounds, Round round) {
  Halves h = simple::Split(block);
  const Halves k = simple::Split(key);
  for (unsigned i = 0; i < rounds; ++i) h = round(h, k);
  return simple::Join(h);
}

}  // namespace

uint8_t MulMod257(uint8_t a, uint8_t b) {
  const unsigned a1 = a == 0 ? 256U : a;
  const unsigned b1 = b == 0 ? 256U : b;
  const unsigned p = a1 * b1 % 257U;
  return static_cast<uint8_t>(p == 256U ? 0U : p);
}

uint16_t IdeaEncrypt16(uint16_t block, uint16_t key, uint8_t rounds) {
  return Iterate(block, key, rounds, [](Halves h, Halves k) { return simple::IdeaRound(h, k); });
}

uint16_t SkipJackEncrypt16(uint16_t block, uint16_t key, uint8_t rounds) {
  return Iterate(block, key, rounds,
                 [](Halves h, Halves k) { return simple::SkipJackRound(h, k); });
}

uint16_t Rc5Encrypt16(uint16_t block, uint16_t key, uint8_t rounds) {
  return Iterate(block, key, rounds, [](Halves h, Halves k) { return simple::Rc5Round(h, k); });
}

uint16_t GostEncrypt16(uint16_t block, uint16_t key, uint8_t rounds) {
  return Iterate(block, key, rounds, [](Halves h, Halves k) { return simple::GostRound(h, k); });
}

}  // namespace avalanche
