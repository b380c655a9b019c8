// The four 16-bit toy primitives for round sweeps: each round count's output
// is the state after that many rounds, so one encryption through the last
// count gives them all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace avalanche {

// Encrypts `lanes` blocks side by side, block l under keys[l], through
// round count last: outputs[(r - first) * lanes + l] becomes what
// IdeaEncrypt16(blocks[l], keys[l], r) gives, for every count r from first
// to last (first <= last). Likewise for the other three.
void IdeaEncrypt16EachRound(const uint16_t* blocks, const uint16_t* keys, size_t lanes,
                            uint8_t first, uint8_t last, uint16_t* outputs);
void SkipJackEncrypt16EachRound(const uint16_t* blocks, const uint16_t* keys, size_t lanes,
                                uint8_t first, uint8_t last, uint16_t* outputs);
void Rc5Encrypt16EachRound(const uint16_t* blocks, const uint16_t* keys, size_t lanes,
                           uint8_t first, uint8_t last, uint16_t* outputs);
void GostEncrypt16EachRound(const uint16_t* blocks, const uint16_t* keys, size_t lanes,
                            uint8_t first, uint8_t last, uint16_t* outputs);

}  // namespace avalanche
