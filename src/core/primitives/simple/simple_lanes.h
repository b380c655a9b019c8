// The batch forms (see core/primitives/word16_lanes.h) of the 16-bit
// primitives of simple_primitives.h: one call encrypts many words, each
// under its own key, with the results of the scalar functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/common/cpu.h"

namespace avalanche {

// IdeaEncrypt16 of blocks[i] under keys[i] into out[i], for i < n.
void IdeaEncrypt16Lanes(Isa isa, const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
                        size_t n, uint8_t rounds);

// Rc5Encrypt16 likewise.
void Rc5Encrypt16Lanes(Isa isa, const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
                       size_t n, uint8_t rounds);

}  // namespace avalanche
