// "Serpent(full)" composed from Serpent's steps one at a time: the slow,
// obvious form the library's fast ones are checked against. Each block step
// reads its input completely before it writes, so the output may be the
// input.
#pragma once

#include <cstdint>

#include "core/primitives/serpent/serpent.h"

namespace avalanche::serpent {

// out = a xor b, byte by byte.
void XorBlock(const SerpentBlock& a, const SerpentBlock& b, SerpentBlock& out);

// Replaces each of the 32 nibbles through S-box row n.
void SBoxLayer(unsigned n, const SerpentBlock& in, SerpentBlock& out);

// Serpent's linear transformation on the words X0..X3.
void LinearTransform(const SerpentBlock& in, SerpentBlock& out);

// Serpent's initial permutation: bit 4b + a of out is bit 32a + b of in.
void BitPermutation(const SerpentBlock& in, SerpentBlock& out);

// The 33 round keys of key and the encryption under them, as serpent.h
// describes them, step by step.
SerpentSubKeys PlainKeySchedule(const SerpentKey& key);
void PlainEncrypt(const SerpentSubKeys& sub_keys, SerpentBlock& block, uint8_t rounds);

}  // namespace avalanche::serpent
