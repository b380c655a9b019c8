// Fast forms of "Serpent(full)" for callers that encrypt a lot: the key
// schedule in its two halves (the prekey recurrence and the round keys made
// from it), a schedule for keys that differ from a known one in one bit, and
// groups of eight encryptions side by side (the AVX-512 code takes two
// groups to a register). Each gives bit for bit what Serpent's steps
// composed one at a time give (the plain form of the tests); `isa` picks the
// code, and any supported one gives the same results.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/common/cpu.h"
#include "core/primitives/serpent/serpent.h"

namespace avalanche::serpent {

inline constexpr int kRoundKeyCount = 33;
inline constexpr int kPrekeyCount = 4 * kRoundKeyCount;
inline constexpr int kKeyBits = 256;
inline constexpr int kLanes = 8;

// Bytes 0..3 as a little-endian word, as Serpent reads its block, key and
// round keys.
inline uint32_t LoadWord(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

// The round keys an encryption with `rounds` rounds reads: 0 to n - 1.
constexpr int RoundKeysUsed(uint8_t rounds) {
  return rounds >= 32 ? kRoundKeyCount : rounds;
}

// Serpent's prekeys w0..w131; round key r is made from words 4r to 4r + 3.
using Prekeys = std::array<uint32_t, kPrekeyCount>;

// Writes round keys 0 .. round_keys - 1 of key and the prekeys they are made
// from (words 0 .. 4 * round_keys - 1); the others keep their values.
// RangeError when round_keys is outside 0..33.
void KeySchedule(Isa isa, const SerpentKey& key, int round_keys, Prekeys& prekeys,
                 SerpentSubKeys& sub_keys);

// Encrypts one block in place; the same as SerpentEncrypt(sub_keys, ...).
void EncryptOne(Isa isa, const SerpentSubKeys& sub_keys, SerpentBlock& block, uint8_t rounds);

// Eight blocks side by side: word a (bytes 4a..4a+3, little-endian) of the
// block in lane l is words[a][l].
struct alignas(32) LaneBlocks {
  std::array<std::array<uint32_t, kLanes>, 4> words;
};

// The round keys of eight keys side by side: word a of round key r of lane l
// is words[r][a][l].
struct alignas(32) LaneSubKeys {
  std::array<std::array<std::array<uint32_t, kLanes>, 4>, kRoundKeyCount> words;
};

// Encrypts every block of groups in place under sub_keys. One group is
// bound by the latency of its rounds; several run side by side (AVX2 two,
// AVX-512 eight), so callers pass as many as they have.
void EncryptLanes(Isa isa, const SerpentSubKeys& sub_keys, std::span<LaneBlocks> groups,
                  uint8_t rounds);

// Encrypts group g in place, its lane l under lane l of sub_keys[g]; both
// spans have the same length.
void EncryptLanes(Isa isa, std::span<const LaneSubKeys> sub_keys, std::span<LaneBlocks> groups,
                  uint8_t rounds);

// The prekeys of one key regrouped for FlippedKeyRoundKeys: word k of round
// key r holds byte k of prekey words 4r..4r+3.
struct alignas(32) FlipBase {
  std::array<std::array<uint32_t, 4>, kRoundKeyCount> words;
};

// Fills round keys 0 .. round_keys - 1 of base from prekeys.
void PrepareFlipBase(const Prekeys& prekeys, int round_keys, FlipBase& base);

// Lane l receives round keys 0 .. round_keys - 1 of the key of base with its
// bit first_bit + l inverted (bit b is mask 1 << (b mod 8) of key byte
// b div 8); a lane whose bit lies past 255 receives the key's own round keys.
// The prekey recurrence is linear apart from its constants, so the prekeys of
// such a key are the key's own xor a fixed pattern for the bit: no recurrence
// runs here. RangeError when first_bit is outside 0..255.
void FlippedKeyRoundKeys(Isa isa, const FlipBase& base, int first_bit, int round_keys,
                         LaneSubKeys& sub_keys);

}  // namespace avalanche::serpent
