#include "core/primitives/skipjack2/skipjack2.h"

#include <cstring>
#include <numeric>

#include "core/primitives/skipjack2/skipjack2_rounds.h"
#include "core/primitives/f_table.h"

namespace avalanche {

// The table and the generator after drawing it, from kPermTableSeed: the
// table as avalanche_make_perm_table drew it with BuildPermTable when the
// program was built, the generator's draws again here (they do not depend on
// the entries drawn).
constinit TPermTable PermTable =
#include "perm_table_entries.inc"
    ;

namespace {

constexpr Generator kAfterPermTable = [] {
  Generator generator(kPermTableSeed);
  for (int row = 0; row < 256; ++row) {
    for (uint32_t remaining = 256; remaining > 0; --remaining) generator.Below(remaining);
  }
  return generator;
}();

}  // namespace

void BuildPermTable() {
  GlobalGenerator() = kAfterPermTable;
}

uint16_t SkipJack2Encrypt16(const TPermTable& table, uint16_t block, uint16_t key, uint8_t rounds) {
  auto high = static_cast<uint8_t>(block >> 8U);
  auto low = static_cast<uint8_t>(block & 0xFFU);
  const skipjack2::KeyRows rows{table[key >> 8U], table[key & 0xFFU]};
  for (unsigned i = 0; i < rounds; ++i) skipjack2::Round(rows, high, low);
  return static_cast<uint16_t>((high << 8U) | low);
}

uint16_t SkipJack2Encrypt16(uint16_t block, uint16_t key, uint8_t rounds) {
  return SkipJack2Encrypt16(PermTable, block, key, rounds);
}

}  // namespace avalanche
