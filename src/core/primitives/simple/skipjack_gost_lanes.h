// Batch forms (see core/primitives/word16_lanes.h) of SkipJackEncrypt16 and
// GostEncrypt16: the portable loop over the scalar function, an AVX2 path of
// 32 words per step and an AVX-512 path of 64, all giving the scalar
// function's results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/common/cpu.h"

namespace avalanche {

// out[i] = SkipJackEncrypt16(blocks[i], keys[i], rounds) for i < n.
void SkipJackEncrypt16Lanes(Isa isa, const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
                            size_t n, uint8_t rounds);

// out[i] = GostEncrypt16(blocks[i], keys[i], rounds) for i < n.
void GostEncrypt16Lanes(Isa isa, const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
                        size_t n, uint8_t rounds);

}  // namespace avalanche
