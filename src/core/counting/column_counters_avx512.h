// The AVX-512 kernels behind ColumnCounters, for column_counters.cc alone:
// they take its storage as raw pointers and assume the processor supports
// Isa::kAvx512 and GFNI (see Supported).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/counting/column_counters.h"

namespace avalanche::counters_avx512 {

// Whether the processor has GFNI besides Isa::kAvx512 (every processor with
// the latter known so far has it); looked up once.
bool Supported();

// The kept differences here lie slot by slot: word w of the difference of
// column c in slot p is pending[4 * (p * columns + c) + w], so that the
// differences of one pair are stored one after the other.

// Keeps the differences of lanes begin .. end - 1 of outputs from reference
// under mask, lane l in pending[4 * (l - begin) ..], and counts one more
// kept trial in kept[l - begin].
void KeepLaneDiffs(const ColumnCounters::LaneWords& outputs, int32_t begin, int32_t end,
                   const std::array<uint32_t, 4>& reference, const std::array<uint32_t, 4>& mask,
                   uint32_t* pending, uint8_t* kept);

// KeepLaneDiffs for lanes begin .. (count - 1) * 8 + end - 1 of the groups
// *groups[0] .. *groups[count - 1] one after the other (count at least 1),
// lane begin to pending[0 ..] and kept[0], each next one to the next slot.
void KeepGroupDiffs(const ColumnCounters::LaneWords* const* groups, size_t count, int32_t begin,
                    int32_t end, const std::array<uint32_t, 4>& reference,
                    const std::array<uint32_t, 4>& mask, uint32_t* pending, uint8_t* kept);

// What counters_avx2::AddPending does, for this layout of pending.
void AddPending(uint32_t* pending, uint8_t* kept, int32_t columns, uint8_t* flip_bytes,
                size_t byte_stride, uint8_t* distance_bytes, size_t distance_stride);

}  // namespace avalanche::counters_avx512
