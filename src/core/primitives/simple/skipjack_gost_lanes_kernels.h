// Internal to skipjack_gost_lanes.cc: the vector kernels behind the batch forms.
// Each takes any n and handles the words past the last whole step itself;
// call one only where IsaRuns allows its set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace avalanche::skipjack_gost_lanes {

namespace avx2 {
void SkipJack(const uint16_t* blocks, const uint16_t* keys, uint16_t* out, size_t n,
              uint8_t rounds);
void Gost(const uint16_t* blocks, const uint16_t* keys, uint16_t* out, size_t n, uint8_t rounds);
}  // namespace avx2

namespace avx512 {
void SkipJack(const uint16_t* blocks, const uint16_t* keys, uint16_t* out, size_t n,
              uint8_t rounds);
void Gost(const uint16_t* blocks, const uint16_t* keys, uint16_t* out, size_t n, uint8_t rounds);
}  // namespace avx512

}  // namespace avalanche::skipjack_gost_lanes
