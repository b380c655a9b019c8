// The four 16-bit toy primitives for round sweeps: each round count's output
// is the state after that many rounds, so one encryption through the last
// count gives them all.
#pragma once

#include <cstdint>

namespace avalanche {

// outputs[i] becomes what IdeaEncrypt16(block, key, first + i) gives, for
// every count first .. last (first <= last), from one encryption; likewise
// for the other three.
void IdeaEncrypt16EachRound(uint16_t block, uint16_t key, uint8_t first, uint8_t last,
                            uint16_t* outputs);
void SkipJackEncrypt16EachRound(uint16_t block, uint16_t key, uint8_t first, uint8_t last,
                                uint16_t* outputs);
void Rc5Encrypt16EachRound(uint16_t block, uint16_t key, uint8_t first, uint8_t last,
                           uint16_t* outputs);
void GostEncrypt16EachRound(uint16_t block, uint16_t key, uint8_t first, uint8_t last,
                            uint16_t* outputs);

}  // namespace avalanche
