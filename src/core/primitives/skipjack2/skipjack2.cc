/*
 * Draws the byte permutations and encrypts with them one word at a time. Each key half picks a
 * table row, and a data byte passes through that row and then FTable before it is xored into the
 * other half. The short encryption overload reads the shared PermTable, which BuildPermTable()
 * fills.
 */
#include "core/primitives/skipjack2/skipjack2.h"

#include <cstring>
#include <numeric>

#include "core/primitives/f_table.h"

namespace avalanche {

TPermTable PermTable{};

void BuildPermTable(TPermTable& table, Generator& generator) {
  std::array<uint8_t, 256> unused{};
  for (auto& row : table) {
    std::iota(unused.begin(), unused.end(), uint8_t{0});
    uint32_t remaining = 256;
    for (auto& entry : row) {
      // d is below remaining, so it hits an unused value: if the first two draws are both 5, they
      // give 5 and then 6.
      const uint32_t d = generator.Below(remaining);
      entry = unused[d];
      // Close the gap so that the values still in play stay in order.
      std::memmove(&unused[d], &unused[d + 1], remaining - 1 - d);
      --remaining;
    }
  }
}

void BuildPermTable() {
  // Restarts the shared generator, so whatever is drawn from it later depends on this call.
  GlobalGenerator().Seed(kPermTableSeed);
  BuildPermTable(PermTable, GlobalGenerator());
}

uint16_t SkipJack2Encrypt16(const TPermTable& table, uint16_t block, uint16_t key, uint8_t rounds) {
  auto high = static_cast<uint8_t>(block >> 8U);
  auto low = static_cast<uint8_t>(block & 0xFFU);
  // The key is used only to choose these two rows, which serve every round.
  const auto& key_high_row = table[key >> 8U];
  const auto& key_low_row = table[key & 0xFFU];
  for (unsigned i = 0; i < rounds; ++i) {
    const auto a = static_cast<uint8_t>(FTable[key_high_row[low]] ^ high);
    const auto b = static_cast<uint8_t>(FTable[key_low_row[a]] ^ low);
    high = b;
    low = a;
  }
  return static_cast<uint16_t>((high << 8U) | low);
}

uint16_t SkipJack2Encrypt16(uint16_t block, uint16_t key, uint8_t rounds) {
  return SkipJack2Encrypt16(PermTable, block, key, rounds);
}

}  // namespace avalanche
