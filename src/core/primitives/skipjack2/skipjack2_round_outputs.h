// "SkipJack2" for round sweeps: each round count's output is the state after
// that many rounds, so one encryption through the last count gives them all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/primitives/skipjack2/skipjack2.h"

namespace avalanche {

// Encrypts `lanes` blocks side by side, block l under keys[l], through
// round count last: outputs[(r - first) * lanes + l] becomes what
// SkipJack2Encrypt16(table, blocks[l], keys[l], r) gives, for every count r
// from first to last (first <= last).
void SkipJack2Encrypt16EachRound(const TPermTable& table, const uint16_t* blocks,
                                 const uint16_t* keys, size_t lanes, uint8_t first, uint8_t last,
                                 uint16_t* outputs);

// The same on the program's PermTable.
void SkipJack2Encrypt16EachRound(const uint16_t* blocks, const uint16_t* keys, size_t lanes,
                                 uint8_t first, uint8_t last, uint16_t* outputs);

}  // namespace avalanche
