/*
 * Enciphers a block one layer at a time on plain byte arrays: PlainKeySchedule derives 33
 * sub-keys, which PlainEncrypt mixes in between S-box and linear layers. Both pass the same block
 * as input and output, so each layer must finish its result before storing it.
 */
#include "core/testing/serpent_plain.h"

#include <algorithm>
#include <array>

#include "core/primitives/serpent/serpent_steps.h"

namespace avalanche::serpent {
namespace {

// Little-endian: bytes 01 02 00 00 give 0x0201.
constexpr uint32_t LoadWord(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8U | uint32_t{bytes[2]} << 16U |
         uint32_t{bytes[3]} << 24U;
}

constexpr void StoreWord(uint32_t word, uint8_t* bytes) {
  for (unsigned i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(word >> (8U * i));
}

using Words = std::array<uint32_t, 4>;

constexpr Words ToWords(const SerpentBlock& block) {
  return {LoadWord(&block[0]), LoadWord(&block[4]), LoadWord(&block[8]), LoadWord(&block[12])};
}

constexpr SerpentBlock FromWords(const Words& words) {
  SerpentBlock block{};
  for (unsigned k = 0; k < 4; ++k) StoreWord(words[k], &block[4 * k]);
  return block;
}

}  // namespace

void XorBlock(const SerpentBlock& a, const SerpentBlock& b, SerpentBlock& out) {
  SerpentBlock result;
  for (size_t i = 0; i < result.size(); ++i) result[i] = static_cast<uint8_t>(a[i] ^ b[i]);
  out = result;
}

void SBoxLayer(unsigned n, const SerpentBlock& in, SerpentBlock& out) {
  const auto& row = SBox.at(n);
  SerpentBlock result;
  for (size_t i = 0; i < result.size(); ++i) {
    result[i] = static_cast<uint8_t>(row[in[i] >> 4U] << 4U | row[in[i] & 0x0FU]);
  }
  out = result;
}

void LinearTransform(const SerpentBlock& in, SerpentBlock& out) {
  auto [x0, x1, x2, x3] = ToWords(in);
  LinearTransformWords(x0, x1, x2, x3);
  out = FromWords({x0, x1, x2, x3});
}

// Bit b of word a moves to bit 4b + a, so bit 33 (a = 1, b = 1) goes to bit 5.
void BitPermutation(const SerpentBlock& in, SerpentBlock& out) {
  SerpentBlock result{};
  for (unsigned a = 0; a < 4; ++a) {
    for (unsigned b = 0; b < 32; ++b) {
      const unsigned from = 32 * a + b;
      const unsigned to = 4 * b + a;
      if ((unsigned{in[from / 8]} >> (from % 8)) & 1U)
        result[to / 8] |= static_cast<uint8_t>(1U << (to % 8));
    }
  }
  out = result;
}

SerpentSubKeys PlainKeySchedule(const SerpentKey& key) {
  std::array<uint32_t, 12> w{};
  for (unsigned k = 0; k < 8; ++k) w[k] = LoadWord(&key[4 * k]);
  SerpentSubKeys sub_keys;
  // w[0..7] holds the previous eight words and w[8..11] the four new ones; from j = 1 on, w[j + 7]
  // is a word made in this same pass.
  for (unsigned r = 0; r <= 32; ++r) {
    for (unsigned j = 0; j < 4; ++j) {
      w[8 + j] = RotateLeft(11, w[j] ^ w[j + 3] ^ w[j + 5] ^ w[j + 7] ^ kGoldenRatio ^ (4 * r + j));
    }
    SerpentBlock t = FromWords({w[8], w[9], w[10], w[11]});
    // The S-box number runs 3, 2, 1, 0, 7, ... as r grows; 51 - r never drops below 19, so the
    // unsigned subtraction cannot wrap.
    SBoxLayer((51 - r) % 8, t, t);
    BitPermutation(t, sub_keys[r]);
    std::copy(w.begin() + 4, w.end(), w.begin());
  }
  return sub_keys;
}

void PlainEncrypt(const SerpentSubKeys& sub_keys, SerpentBlock& block, uint8_t rounds) {
  const unsigned passes = std::min(unsigned{rounds}, 31U);
  for (unsigned i = 0; i < passes; ++i) {
    XorBlock(block, sub_keys[i], block);
    SBoxLayer(i % 8, block, block);
    LinearTransform(block, block);
  }
  // The last round has a second key mix in place of the linear transform. Counts above 32 act as
  // 32, and 0 leaves the block unchanged.
  if (rounds >= 32) {
    XorBlock(block, sub_keys[31], block);
    SBoxLayer(7, block, block);
    XorBlock(block, sub_keys[32], block);
  }
}

}  // namespace avalanche::serpent
