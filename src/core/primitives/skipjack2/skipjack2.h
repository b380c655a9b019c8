// "SkipJack2": the SkipJack-style 16-bit primitive whose key enters through
// keyed byte permutations instead of additions.
#pragma once

#include <array>
#include <cstdint>

#include "core/common/random.h"

namespace avalanche {

// 256 permutations of the bytes 0..255; PermTable[k][x] is the image of the
// data half x under the row chosen by the key half k.
using TPermTable = std::array<std::array<uint8_t, 256>, 256>;

// The seed BuildPermTable gives the program-wide generator before drawing.
inline constexpr uint32_t kPermTableSeed = 0x5EED2005U;

// The program's table: the one BuildPermTable(table, generator) draws from
// a generator seeded with kPermTableSeed, drawn when the program is compiled
// so that start-up costs nothing for it. Read-only.
extern TPermTable PermTable;

// Fills table with 256 permutations drawn from generator: row by row, column
// by column, each entry drawn below the number of values still unused
// (bounds 256, 255, ..., 1 in every row, 65,536 draws in all).
void BuildPermTable(TPermTable& table, Generator& generator);

// Seeds the program-wide generator with kPermTableSeed and moves it on to
// where building PermTable from it leaves it (PermTable holds that table
// already). Run once at start-up, before any input set is generated.
void BuildPermTable();

// Round: A = FTable[T[KH][L]] xor H; B = FTable[T[KL][A]] xor L; (H, L) = (B, A),
// applied `rounds` times; 0 rounds return the block unchanged.
uint16_t SkipJack2Encrypt16(const TPermTable& table, uint16_t block, uint16_t key, uint8_t rounds);

// The same on the program's PermTable.
uint16_t SkipJack2Encrypt16(uint16_t block, uint16_t key, uint8_t rounds);

}  // namespace avalanche
