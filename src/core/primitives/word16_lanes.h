// The forms a 16-bit primitive offers: the encryption of one word, the batch
// form (many independent encryptions in one call, so that a vector path can
// run one encryption per 16-bit lane) and, where the structure allows, every
// round count of a range from one encryption. Words are as the primitives
// take them: the block word is byte 0 * 256 + byte 1 of the block, the key
// word likewise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/common/cpu.h"

namespace avalanche {

// The encryption of one word under one key for `rounds` rounds (0 to 255).
using Word16Encryptor = uint16_t (*)(uint16_t block, uint16_t key, uint8_t rounds);

// out[i] = the primitive's encryption of blocks[i] under keys[i] for `rounds`
// rounds, for i < n; any n (0 included), any rounds the scalar function
// takes. Runs code written for isa or an earlier set (see IsaRuns), with the
// same results on every path. out may be blocks or keys; otherwise the arrays
// do not overlap. Word values are as the scalar function takes them.
using Word16Lanes = void (*)(Isa isa, const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
                             size_t n, uint8_t rounds);

// The portable batch form of the scalar function Encrypt: one call per word.
template <uint16_t (*Encrypt)(uint16_t block, uint16_t key, uint8_t rounds)>
void Word16LanesPortable(const uint16_t* blocks, const uint16_t* keys, uint16_t* out, size_t n,
                         uint8_t rounds) {
  for (size_t i = 0; i < n; ++i) out[i] = Encrypt(blocks[i], keys[i], rounds);
}

// Word16LanesPortable<Encrypt> in the shape of a batch form, for a primitive
// that has no faster one: every instruction set runs the scalar loop.
template <uint16_t (*Encrypt)(uint16_t block, uint16_t key, uint8_t rounds)>
void Word16LanesOfScalar(Isa /*isa*/, const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
                         size_t n, uint8_t rounds) {
  Word16LanesPortable<Encrypt>(blocks, keys, out, n, rounds);
}

// Encrypts `lanes` blocks, block l under keys[l], writing to
// outputs[(r - first) * lanes + l] the encryption for r rounds, for every
// count r from first to last.
using Word16EachRound = void (*)(const uint16_t* blocks, const uint16_t* keys, size_t lanes,
                                 uint8_t first, uint8_t last, uint16_t* outputs);

}  // namespace avalanche
