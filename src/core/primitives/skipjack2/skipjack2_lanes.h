// Batch forms (see core/primitives/word16_lanes.h) of SkipJack2Encrypt16, all
// giving the scalar function's results. The portable path is the loop over
// the scalar function. The AVX2 and AVX-512 paths encrypt each run of 16 or
// more (AVX-512) or 128 or more (AVX2) consecutive words under one key in
// vectors of 64 or 32 words, and the other words four at a time in
// interleaved scalar code (AVX-512 folding their rows with FTable first):
// the rows T[K] that a key picks cannot be held in registers when each word
// has its own key, and gathering them (vpgatherdd) is slower than scalar
// reads.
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
