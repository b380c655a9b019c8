// The rounds of the four 16-bit toy primitives (simple_primitives.h), one
// step each, shared by their encryption and their form for round sweeps.
#pragma once

#include <cstdint>

#include "core/primitives/f_table.h"
#include "core/primitives/simple/simple_primitives.h"

namespace avalanche::simple {

// A block or key word as two bytes; each round takes state and key in this form and returns a new
// state.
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

// Wraps modulo 256: 0xF0 + 0x20 gives 0x10.
constexpr uint8_t Add8(unsigned a, unsigned b) {
  return static_cast<uint8_t>(a + b);
}

// r counts modulo 8. For x = 0x81 and r = 1, 0x102 | 0x01 is cut to 0x03; for r = 0 both shifts
// are 0, leaving x.
constexpr uint8_t Rotl8(uint8_t x, unsigned r) {
  r &= 7U;
  return static_cast<uint8_t>((x << r) | (x >> ((8U - r) & 7U)));
}

inline Halves IdeaRound(Halves h, Halves k) {
  const uint8_t a = MulMod257(h.high, k.high);
  const uint8_t b = Add8(h.low, a);
  // Reduced modulo 256, unlike the two MulMod257 products: 0x90 * 3 = 0x1B0 becomes 0xB0.
  const auto c = static_cast<uint8_t>(unsigned{b} * k.low);
  return Halves{c, MulMod257(a, c)};
}

// Returns the halves swapped: b, made from the old low, becomes high.
inline Halves SkipJackRound(Halves h, Halves k) {
  const auto a = static_cast<uint8_t>(FTable[Add8(h.low, k.high)] ^ h.high);
  const auto b = static_cast<uint8_t>(FTable[Add8(a, k.low)] ^ h.low);
  return Halves{b, a};
}

// The data sets both rotation counts, so b needs the finished a.
inline Halves Rc5Round(Halves h, Halves k) {
  const uint8_t a = Add8(Rotl8(static_cast<uint8_t>(h.high ^ h.low), h.low % 8U), k.high);
  const uint8_t b = Add8(Rotl8(static_cast<uint8_t>(a ^ h.low), a % 8U), k.low);
  return Halves{a, b};
}

// Unlike SkipJackRound, keeps each half in its place.
inline Halves GostRound(Halves h, Halves k) {
  const auto a = static_cast<uint8_t>(h.high ^ Rotl8(Add8(h.low, k.high), 5));
  const auto b = static_cast<uint8_t>(h.low ^ Rotl8(Add8(a, k.low), 5));
  return Halves{a, b};
}

}  // namespace avalanche::simple
