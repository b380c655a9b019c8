/*
 * Carries blocks through the rounds in batches of up to 64, keeping each lane's state halves and
 * key rows in local arrays so that a round only updates the halves. The state is copied out at
 * each wanted round count, and the form without a table passes PermTable on.
 */
#include "core/primitives/skipjack2/skipjack2_round_outputs.h"

#include <algorithm>
#include <array>

#include "core/primitives/skipjack2/skipjack2_rounds.h"

namespace avalanche {

void SkipJack2Encrypt16EachRound(const TPermTable& table, const uint16_t* blocks,
                                 const uint16_t* keys, size_t lanes, uint8_t first, uint8_t last,
                                 uint16_t* outputs) {
  // The lanes go through each round together, as in simple_round_outputs.cc.
  constexpr size_t kMostLanes = 64;
  std::array<uint8_t, kMostLanes> high;
  std::array<uint8_t, kMostLanes> low;
  // The key stays the same in every round, so its rows are looked up once per batch.
  std::array<const std::array<uint8_t, 256>*, kMostLanes> key_high;
  std::array<const std::array<uint8_t, 256>*, kMostLanes> key_low;
  for (size_t begin = 0; begin < lanes; begin += kMostLanes) {
    const size_t n = std::min(kMostLanes, lanes - begin);
    for (size_t l = 0; l < n; ++l) {
      high[l] = static_cast<uint8_t>(blocks[begin + l] >> 8U);
      low[l] = static_cast<uint8_t>(blocks[begin + l] & 0xFFU);
      key_high[l] = &table[keys[begin + l] >> 8U];
      key_low[l] = &table[keys[begin + l] & 0xFFU];
    }
    const auto round = [&] {
      for (size_t l = 0; l < n; ++l) skipjack2::Round({*key_high[l], *key_low[l]}, high[l], low[l]);
    };
    const auto store = [&](unsigned rounds) {
      // Rows are a full `lanes` apart, not n: with lanes = 100 and first = 3, the second batch
      // stores round 5 from index 2 * 100 + 64 = 264.
      uint16_t* out = outputs + (rounds - first) * lanes + begin;
      for (size_t l = 0; l < n; ++l) out[l] = static_cast<uint16_t>((high[l] << 8U) | low[l]);
    };
    unsigned done = 0;
    for (; done < first; ++done) round();
    // Stored before the loop, so first == last still gives one row, and first = 0 gives the blocks
    // themselves.
    store(done);
    for (; done < last; ++done) {
      round();
      store(done + 1);
    }
  }
}

void SkipJack2Encrypt16EachRound(const uint16_t* blocks, const uint16_t* keys, size_t lanes,
                                 uint8_t first, uint8_t last, uint16_t* outputs) {
  SkipJack2Encrypt16EachRound(PermTable, blocks, keys, lanes, first, last, outputs);
}

}  // namespace avalanche
