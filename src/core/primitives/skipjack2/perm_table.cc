// The drawing of a permutation table, apart from the rest of SkipJack2 so
// that avalanche_make_perm_table draws the program's table with it when the
// program is built.
#include <cstring>
#include <numeric>

#include "core/primitives/skipjack2/skipjack2.h"

namespace avalanche {

void BuildPermTable(TPermTable& table, Generator& generator) {
  std::array<uint8_t, 256> unused{};
  for (auto& row : table) {
    std::iota(unused.begin(), unused.end(), uint8_t{0});
    uint32_t remaining = 256;
    for (auto& entry : row) {
      const uint32_t d = generator.Below(remaining);
      entry = unused[d];
      // Close the gap so that the values still in play stay in order.
      std::memmove(&unused[d], &unused[d + 1], remaining - 1 - d);
      --remaining;
    }
  }
}

}  // namespace avalanche
