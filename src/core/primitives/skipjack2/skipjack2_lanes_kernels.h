// Internal to skipjack2_lanes.cc: the vector kernels behind the batch form,
// for words that share one key. The key picks two rows of the table for all
// of them, so the rows and the F-table fold into two 256-byte tables
// G[x] = FTable[T[K][x]] that vector registers hold (see byte_halves_x86.h).
// Each takes any n; call one only where IsaRuns allows its set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/primitives/skipjack2/skipjack2.h"

namespace avalanche::skipjack2_lanes {

// One row of FoldRows's result.
using FoldedRow = std::array<uint8_t, 256>;

namespace avx2 {
// out[i] = SkipJack2Encrypt16(table, blocks[i], key, rounds) for i < n; out
// may be blocks.
void EncryptUnderOneKey(const TPermTable& table, const uint16_t* blocks, uint16_t key,
                        uint16_t* out, size_t n, uint8_t rounds);
}  // namespace avx2

namespace avx512 {
// folded[j][x] = FTable[table[rows[j]][x]] for j < count and every x.
void FoldRows(const TPermTable& table, const uint8_t* rows, size_t count, FoldedRow* folded);

// As avx2::EncryptUnderOneKey.
void EncryptUnderOneKey(const TPermTable& table, const uint16_t* blocks, uint16_t key,
                        uint16_t* out, size_t n, uint8_t rounds);
}  // namespace avx512

}  // namespace avalanche::skipjack2_lanes
