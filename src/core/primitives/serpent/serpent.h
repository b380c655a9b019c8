// "Serpent(full)": a 128-bit block, 256-bit key primitive assembled from the
// pieces of the Serpent cipher (its S-boxes, linear transformation, prekey
// recurrence and initial permutation) in an arrangement of its own, for round
// counts 0 to 255. There is no decryption.
//
// Byte and word order: block word Xk is bytes 4k..4k+3 little-endian; bit p of
// a block is bit p mod 8 of byte p div 8; nibble 2i is the low half of byte i.
#pragma once

#include <array>
#include <cstdint>

#include "core/common/work_buf.h"

namespace avalanche {

using SerpentBlock = std::array<uint8_t, 16>;
using SerpentKey = std::array<uint8_t, 32>;
using SerpentSubKeys = std::array<SerpentBlock, 33>;

// The round keys of the last SerpentSetKey; zero before the first.
extern SerpentSubKeys SubKeys;

// The 33 round keys of key (bytes 0..31 used unchanged).
SerpentSubKeys SerpentKeySchedule(const SerpentKey& key);

// Encrypts block in place under sub_keys: passes i = 0 .. min(rounds, 31) - 1
// of LinearTransform(SBoxLayer(i mod 8, block xor sub_keys[i])); for 32 rounds
// or more then block = SBoxLayer(7, block xor sub_keys[31]) xor sub_keys[32].
// Every count from 32 to 255 gives the same output; 0 leaves the block as is.
void SerpentEncrypt(const SerpentSubKeys& sub_keys, SerpentBlock& block, uint8_t rounds);

// Rebuilds SubKeys from bytes 0..31 of key; the buffer is only read.
void SerpentSetKey(const TWorkBuf& key);

// Encrypts bytes 0..15 of block in place under SubKeys; bytes 16..64 are not
// touched.
void SerpentEncrypt(TWorkBuf& block, uint8_t rounds);

// Encrypts bytes 0..15 of block in place under key bytes 0..31, with round
// keys of its own: it keeps nothing between calls, so several threads may
// call it at once. No other byte of either buffer is touched.
void SerpentEncryptBlock(TWorkBuf& block, const TWorkBuf& key, uint8_t rounds);

}  // namespace avalanche
