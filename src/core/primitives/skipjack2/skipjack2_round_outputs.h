// "SkipJack2" for round sweeps: each round count's output is the state after
// that many rounds, so one encryption through the last count gives them all.
#pragma once

#include <cstdint>

#include "core/primitives/skipjack2/skipjack2.h"

namespace avalanche {

// outputs[i] becomes what SkipJack2Encrypt16(table, block, key, first + i)
// gives, for every count first .. last (first <= last), from one encryption.
void SkipJack2Encrypt16EachRound(const TPermTable& table, uint16_t block, uint16_t key,
                                 uint8_t first, uint8_t last, uint16_t* outputs);

// The same on the program's PermTable.
void SkipJack2Encrypt16EachRound(uint16_t block, uint16_t key, uint8_t first, uint8_t last,
                                 uint16_t* outputs);

}  // namespace avalanche
