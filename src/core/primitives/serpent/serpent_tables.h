// Tables derived from the S-boxes at compile time, shared by the portable and
// the vector forms of the primitive.
#pragma once

#include <array>
#include <cstdint>

#include "core/primitives/serpent/serpent_steps.h"

namespace avalanche::serpent::tables {

// SBoxBytes[n][v]: byte v with both halves through row n (the S-box layer on
// one byte).
inline constexpr std::array<std::array<uint8_t, 256>, 8> SBoxBytes = [] {
  std::array<std::array<uint8_t, 256>, 8> table{};
  for (unsigned n = 0; n < 8; ++n) {
    for (unsigned v = 0; v < 256; ++v) {
      table[n][v] = static_cast<uint8_t>(SBox[n][v >> 4U] << 4U | SBox[n][v & 0x0FU]);
    }
  }
  return table;
}();

// Spread[n][v]: SBoxBytes[n][v] with its bit m moved to bit 4m. Round key
// word k is the sum over a of Spread[n][byte k of prekey word a] << a, which
// is the S-box layer followed by BitPermutation.
inline constexpr std::array<std::array<uint32_t, 256>, 8> Spread = [] {
  std::array<std::array<uint32_t, 256>, 8> table{};
  for (unsigned n = 0; n < 8; ++n) {
    for (unsigned v = 0; v < 256; ++v) {
      uint32_t spread = 0;
      for (unsigned m = 0; m < 8; ++m)
        spread |= ((unsigned{SBoxBytes[n][v]} >> m) & 1U) << (4U * m);
      table[n][v] = spread;
    }
  }
  return table;
}();

// Nibble tables for a 16-byte shuffle: Low[n][v] is row n's image of v, High
// the same shifted into the high half.
inline constexpr std::array<std::array<uint8_t, 16>, 8> Low = SBox;
inline constexpr std::array<std::array<uint8_t, 16>, 8> High = [] {
  std::array<std::array<uint8_t, 16>, 8> table{};
  for (unsigned n = 0; n < 8; ++n) {
    for (unsigned v = 0; v < 16; ++v) table[n][v] = static_cast<uint8_t>(SBox[n][v] << 4U);
  }
  return table;
}();

// The key schedule's vector form moves the four bytes that make round key
// word k into one 32-bit lane (byte a of the lane is byte k of prekey word a),
// so a lane bit sits at index 8a + m for bit m of byte a. The round key word
// wants it at 4m + a. The nibble tables below already put bit t of a low half
// at 4(t mod 2) + t div 2 and of a high half at 4(t mod 2) + 2 + t div 2
// within the byte; two delta swaps (index bits 0 and 3, then 1 and 4) finish
// the move.
inline constexpr std::array<unsigned, 4> kLowHalfPlace = {0, 4, 1, 5};
inline constexpr std::array<unsigned, 4> kHighHalfPlace = {2, 6, 3, 7};

constexpr std::array<std::array<uint8_t, 16>, 8> PlacedNibbleTable(
    const std::array<unsigned, 4>& place) {
  std::array<std::array<uint8_t, 16>, 8> table{};
  for (unsigned n = 0; n < 8; ++n) {
    for (unsigned v = 0; v < 16; ++v) {
      unsigned placed = 0;
      for (unsigned t = 0; t < 4; ++t) placed |= ((unsigned{SBox[n][v]} >> t) & 1U) << place[t];
      table[n][v] = static_cast<uint8_t>(placed);
    }
  }
  return table;
}
inline constexpr auto KeyLow = PlacedNibbleTable(kLowHalfPlace);
inline constexpr auto KeyHigh = PlacedNibbleTable(kHighHalfPlace);

// The mask of a delta swap that exchanges index bits j < k of a 32-bit word:
// the positions with bit j set and bit k clear, each paired with the position
// 2^k - 2^j above it.
constexpr uint32_t DeltaSwapMask(unsigned j, unsigned k) {
  uint32_t mask = 0;
  for (unsigned p = 0; p < 32; ++p) {
    if (((p >> j) & 1U) != 0 && ((p >> k) & 1U) == 0) mask |= 1U << p;
  }
  return mask;
}
inline constexpr unsigned kSwap03Shift = 7;
inline constexpr uint32_t kSwap03Mask = DeltaSwapMask(0, 3);
inline constexpr unsigned kSwap14Shift = 14;
inline constexpr uint32_t kSwap14Mask = DeltaSwapMask(1, 4);

constexpr uint32_t DeltaSwap(uint32_t x, unsigned shift, uint32_t mask) {
  const uint32_t t = ((x >> shift) ^ x) & mask;
  return x ^ t ^ (t << shift);
}

// The lane word the vector form starts from: byte a is byte k of words[a].
constexpr uint32_t GatherByte(const uint32_t* words, unsigned k) {
  uint32_t lane = 0;
  for (unsigned a = 0; a < 4; ++a) lane |= ((words[a] >> (8U * k)) & 0xFFU) << (8U * a);
  return lane;
}

}  // namespace avalanche::serpent::tables
