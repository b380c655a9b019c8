// Internal to skipjack2_lanes.cc: the vector kernels behind the batch form.
// Each takes any n and handles the words past the last whole step itself;
// call one only where IsaRuns allows its set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/primitives/skipjack2/skipjack2.h"

namespace avalanche::skipjack2_lanes {

// The kernels read the table as one array of 65,536 bytes.
static_assert(sizeof(TPermTable) == 256 * 256, "the rows follow one another");

namespace avx2 {
void Encrypt(const TPermTable& table, const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
             size_t n, uint8_t rounds);
}  // namespace avx2

namespace avx512 {
void Encrypt(const TPermTable& table, const uint16_t* blocks, const uint16_t* keys, uint16_t* out,
             size_t n, uint8_t rounds);
}  // namespace avx512

}  // namespace avalanche::skipjack2_lanes
