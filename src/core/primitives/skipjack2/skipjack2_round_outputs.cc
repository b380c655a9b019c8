#include "core/primitives/skipjack2/skipjack2_round_outputs.h"

#include "core/primitives/skipjack2/skipjack2_rounds.h"

namespace avalanche {

void SkipJack2Encrypt16EachRound(const TPermTable& table, uint16_t block, uint16_t key,
                                 uint8_t first, uint8_t last, uint16_t* outputs) {
  auto high = static_cast<uint8_t>(block >> 8U);
  auto low = static_cast<uint8_t>(block & 0xFFU);
  const skipjack2::KeyRows rows{table[key >> 8U], table[key & 0xFFU]};
  const auto join = [&] { return static_cast<uint16_t>((high << 8U) | low); };
  unsigned done = 0;
  for (; done < first; ++done) skipjack2::Round(rows, high, low);
  outputs[0] = join();
  for (; done < last; ++done) {
    skipjack2::Round(rows, high, low);
    outputs[done + 1 - first] = join();
  }
}

void SkipJack2Encrypt16EachRound(uint16_t block, uint16_t key, uint8_t first, uint8_t last,
                                 uint16_t* outputs) {
  SkipJack2Encrypt16EachRound(PermTable, block, key, first, last, outputs);
}

}  // namespace avalanche
