// One round of "SkipJack2" (skipjack2.h), shared by its encryption and its
// form for round sweeps.
#pragma once

#include <array>
#include <cstdint>

#include "core/primitives/f_table.h"

namespace avalanche::skipjack2 {

// The rows of the table that the key's halves choose.
struct KeyRows {
  const std::array<uint8_t, 256>& high;
  const std::array<uint8_t, 256>& low;
};

// One round on the halves (high, low) in place.
inline void Round(const KeyRows& rows, uint8_t& high, uint8_t& low) {
  const auto a = static_cast<uint8_t>(FTable[rows.high[low]] ^ high);
  const auto b = static_cast<uint8_t>(FTable[rows.low[a]] ^ low);
  high = b;
  low = a;
}

}  // namespace avalanche::skipjack2
