/*
 * Encrypts one 16-bit word at a time. The block and the key are split into byte halves once, a
 * round lambda maps the block halves to new ones as often as asked, and the halves are joined at
 * the end. No state outlives a call.
 */
#include "core/primitives/simple/simple_primitives.h"

#include "core/primitives/f_table.h"

namespace avalanche {
namespace {

struct Halves {
  uint8_t high;
  uint8_t low;
};

constexpr Halves Split(uint16_t word) {
  return {static_cast<uint8_t>(word >> 8U), static_cast<uint8_t>(word & 0xFFU)};
}

constexpr uint16_t Join(Halves h) {
  return static_cast<uint16_t>((h.high << 8U) | h.low);
}

constexpr uint8_t Add8(unsigned a, unsigned b) {
  return static_cast<uint8_t>(a + b);
}

constexpr uint8_t Rotl8(uint8_t x, unsigned r) {
  r &= 7U;
  // For r = 0 both shifts are by 0, and x | x is x. Otherwise the cast drops what left the byte:
  // 0x26 by 4 is 0x260 | 0x02, cut to 0x62.
  return static_cast<uint8_t>((x << r) | (x >> ((8U - r) & 7U)));
}

// Applies round(h, key halves) `rounds` times.
template <typename Round>
uint16_t Iterate(uint16_t block, uint16_t key, uint8_t rounds, Round round) {
  Halves h = Split(block);
  const Halves k = Split(key);
  for (unsigned i = 0; i < rounds; ++i) h = round(h, k);
  return Join(h);
}

}  // namespace

uint8_t MulMod257(uint8_t a, uint8_t b) {
  const unsigned a1 = a == 0 ? 256U : a;
  const unsigned b1 = b == 0 ? 256U : b;
  // Both factors lie in 1 .. 256 and 257 is prime, so p is never 0, which leaves 0 free to stand
  // for 256: 16 * 16 gives 256, returned as 0.
  const unsigned p = a1 * b1 % 257U;
  return static_cast<uint8_t>(p == 256U ? 0U : p);
}

uint16_t IdeaEncrypt16(uint16_t block, uint16_t key, uint8_t rounds) {
  return Iterate(block, key, rounds, [](Halves h, Halves k) {
    const uint8_t a = MulMod257(h.high, k.high);
    const uint8_t b = Add8(h.low, a);
    // A zero k.low makes c 0, which the multiplication below then takes as 256.
    const auto c = static_cast<uint8_t>(unsigned{b} * k.low);
    return Halves{c, MulMod257(a, c)};
  });
}

uint16_t SkipJackEncrypt16(uint16_t block, uint16_t key, uint8_t rounds) {
  return Iterate(block, key, rounds, [](Halves h, Halves k) {
    const auto a = static_cast<uint8_t>(FTable[Add8(h.low, k.high)] ^ h.high);
    const auto b = static_cast<uint8_t>(FTable[Add8(a, k.low)] ^ h.low);
    // The halves change places: b, made from the old low half, becomes the high one.
    return Halves{b, a};
  });
}

uint16_t Rc5Encrypt16(uint16_t block, uint16_t key, uint8_t rounds) {
  return Iterate(block, key, rounds, [](Halves h, Halves k) {
    const uint8_t a = Add8(Rotl8(static_cast<uint8_t>(h.high ^ h.low), h.low % 8U), k.high);
    const uint8_t b = Add8(Rotl8(static_cast<uint8_t>(a ^ h.low), a % 8U), k.low);
    return Halves{a, b};
  });
}

uint16_t GostEncrypt16(uint16_t block, uint16_t key, uint8_t rounds) {
  return Iterate(block, key, rounds, [](Halves h, Halves k) {
    const auto a = static_cast<uint8_t>(h.high ^ Rotl8(Add8(h.low, k.high), 5));
    const auto b = static_cast<uint8_t>(h.low ^ Rotl8(Add8(a, k.low), 5));
    return Halves{a, b};
  });
}

}  // namespace avalanche
