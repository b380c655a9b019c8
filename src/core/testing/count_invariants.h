// The invariants every finished counting keeps, checked in tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "core/counting/avalanche.h"
#include "core/counting/run_settings.h"

namespace avalanche::testing {

// The invariants of a finished counting over `pairs` pairs.
inline void ExpectCountInvariants(const RunSettings& params, int32_t pairs,
                                  const AvalancheCounts& counts) {
  const int32_t columns = params.BlockBits + params.KeyBits;
  const int32_t compared = ComparedBits(params);
  for (int32_t c = 1; c <= CounterMatrix::kLastColumn; ++c) {
    int64_t pairs_seen = 0;
    int64_t by_distance = 0;
    int64_t by_bit = 0;
    for (int32_t r = 0; r <= CounterMatrix::kLastRow; ++r) {
      const int32_t flips = counts.FlipCounts.At(r, c);
      const int32_t distances = counts.DistCounts.At(r, c);
      // Columns count from 1 and rows from 0, so both limits are themselves in use; cells beyond
      // either must stay zero.
      if (c > columns || r > compared) {
        ASSERT_EQ(flips, 0) << "row " << r << " column " << c;
        ASSERT_EQ(distances, 0) << "row " << r << " column " << c;
        continue;
      }
      // Row 0 of DistCounts holds the pairs at distance 0, but no flip is counted in row 0 of
      // FlipCounts.
      if (r == 0) {
        ASSERT_EQ(flips, 0) << "column " << c;
      }
      ASSERT_GE(flips, 0);
      ASSERT_LE(flips, pairs);
      pairs_seen += distances;
      // A pair at distance r adds r flips, so both sums count the same flips: three pairs at
      // distances 0, 2 and 5 give 7 either way. The 64-bit factor keeps the product from
      // overflowing.
      by_distance += int64_t{r} * distances;
      by_bit += flips;
    }
    if (c <= columns) {
      ASSERT_EQ(pairs_seen, pairs) << "column " << c;
      ASSERT_EQ(by_bit, by_distance) << "column " << c;
    }
  }
}

}  // namespace avalanche::testing
