// Batch forms (see core/primitives/word16_lanes.h) of SkipJack2Encrypt16: the
// portable loop over the scalar function, an AVX2 path of 8 words per gather
// and an AVX-512 path of 16, all giving the scalar function's results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/common/cpu.h"
#include "core/primitives/skipjack2/skipjack2.h"

namespace avalanche {

// out[i] = SkipJack2Encrypt16(table, blocks[i], keys[i], rounds) for i < n;
// reads table as it is at the call.
void SkipJack2Encrypt16Lanes(const TPermTable& table, Isa isa, const uint16_t* blocks,
                             const uint16_t* keys, uint16_t* out, size_t n, uint8_t rounds);

// The same on the program's PermTable.
void SkipJack2Encrypt16Lanes(Isa isa, const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
                             size_t n, uint8_t rounds);

}  // namespace avalanche
