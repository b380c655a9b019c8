// The AVX2 kernels behind ColumnCounters, for column_counters.cc alone: they
// take its storage as raw pointers and assume the processor has AVX2.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/counting/column_counters.h"

namespace avalanche::counters_avx2 {

// Adds bit b of diff word w into counters[32w + b] for w < words and returns
// the number of bits set; only to be called when the processor supports AVX2
// (and with it POPCNT).
int32_t AddBits(uint8_t* counters, const uint32_t* diff, int32_t words);

// Keeps the differences of lanes begin .. end - 1 of outputs from reference
// under mask, lane l in pending[4 * kBufferedPairs * (l - begin) ..]
// (16-byte aligned), and counts one more kept trial in kept[l - begin].
void KeepLaneDiffs(const ColumnCounters::LaneWords& outputs, int32_t begin, int32_t end,
                   const std::array<uint32_t, 4>& reference, const std::array<uint32_t, 4>& mask,
                   uint32_t* pending, uint8_t* kept);

// For each column c with kept[c] trials: adds bit b of its kBufferedPairs
// kept differences pending[4 * kBufferedPairs * c ..] into
// flip_bytes[c * byte_stride + b] (b < 128) and the trials of each distance
// d (the bits set in one of them) into distance_bytes[c * distance_stride +
// d], the slots that hold no trial left out; then zeroes the differences and
// kept[c]. pending is 16-byte aligned.
void AddPending(uint32_t* pending, uint8_t* kept, int32_t columns, uint8_t* flip_bytes,
                size_t byte_stride, uint8_t* distance_bytes, size_t distance_stride);

}  // namespace avalanche::counters_avx2
