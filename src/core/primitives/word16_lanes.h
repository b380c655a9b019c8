// The batch form of a 16-bit primitive: many independent encryptions in one
// call, so that a vector path can run one encryption per 16-bit lane. Every
// 16-bit primitive offers one; the lane pair counter
// (core/counting/word16_lane_counter.h) runs a pair's trials through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/common/cpu.h"

namespace avalanche {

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

}  // namespace avalanche
