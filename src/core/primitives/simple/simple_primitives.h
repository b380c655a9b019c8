// Four 16-bit toy primitives after the round ideas of IDEA, SkipJack, RC5 and
// GOST. Each splits the block word into a high byte H and a low byte L, the
// key word into KH and KL, and applies its round `rounds` times with the same
// key halves (there is no key schedule). A round count of 0 returns the block
// unchanged. None has a decryption: they exist to be measured.
#pragma once

#include <cstdint>

namespace avalanche {

// a * b in the integers modulo 257, with 0 standing for 256.
uint8_t MulMod257(uint8_t a, uint8_t b);

// Round: A = MulMod257(H, KH); C = (L + A) * KL mod 256; (H, L) = (C, MulMod257(A, C)).
uint16_t IdeaEncrypt16(uint16_t block, uint16_t key, uint8_t rounds);

// Round: A = FTable[L + KH] xor H; B = FTable[A + KL] xor L; (H, L) = (B, A).
uint16_t SkipJackEncrypt16(uint16_t block, uint16_t key, uint8_t rounds);

// Round: A = rotl(H xor L, L mod 8) + KH; B = rotl(A xor L, A mod 8) + KL; (H, L) = (A, B).
uint16_t Rc5Encrypt16(uint16_t block, uint16_t key, uint8_t rounds);

// Round: A = H xor rotl(L + KH, 5); B = L xor rotl(A + KL, 5); (H, L) = (A, B).
uint16_t GostEncrypt16(uint16_t block, uint16_t key, uint8_t rounds);

}  // namespace avalanche
