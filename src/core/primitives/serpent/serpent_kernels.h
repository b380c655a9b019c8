// Internal to the primitive: the vector kernels behind serpent_fast.h and the
// table of prekey patterns they share with the portable code.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/primitives/serpent/serpent_fast.h"
#include "core/primitives/serpent/serpent_steps.h"

namespace avalanche::serpent {

// Room for one vector load of eight lanes from any bit 0..255.
inline constexpr int kDeltaStride = kKeyBits + kLanes;

// words[r][k][b]: what inverting key bit b changes in word k of FlipBase
// round key r. Entries past bit 255 are zero.
struct alignas(32) KeyBitDeltas {
  std::array<std::array<std::array<uint32_t, kDeltaStride>, 4>, kRoundKeyCount> words;
};

// Worked out at compile time.
const KeyBitDeltas& GetKeyBitDeltas();

// The prekey recurrence w(i) = (w(i-8) ^ w(i-5) ^ w(i-3) ^ w(i-1) ^ c(i)) <<< 11
// over the eight latest words, held in registers. c(i) is the golden ratio
// xor i, or 0 for the recurrence's linear part alone.
#if defined(__GNUC__)
#define AVALANCHE_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define AVALANCHE_ALWAYS_INLINE inline
#endif

template <bool kWithConstants>
struct PrekeyWindow {
  uint32_t w0, w1, w2, w3, w4, w5, w6, w7;  // w0 the oldest

  // Writes words index .. index + 3 to out and slides the window by four;
  // the new words are w4..w7 afterwards. Called with a constant index, the
  // constants fold into one operand per step.
  AVALANCHE_ALWAYS_INLINE void Next4(uint32_t index, uint32_t* out) {
    const uint32_t n0 = Step(w0, w3, w5, w7, index);
    const uint32_t n1 = Step(w1, w4, w6, n0, index + 1);
    const uint32_t n2 = Step(w2, w5, w7, n1, index + 2);
    const uint32_t n3 = Step(w3, w6, n0, n2, index + 3);
    out[0] = n0;
    out[1] = n1;
    out[2] = n2;
    out[3] = n3;
    w0 = w4, w1 = w5, w2 = w6, w3 = w7;
    w4 = n0, w5 = n1, w6 = n2, w7 = n3;
  }

 private:
  AVALANCHE_ALWAYS_INLINE static uint32_t Step(uint32_t a, uint32_t b, uint32_t c, uint32_t latest,
                                               uint32_t i) {
    // The whole chain waits for the latest word, so it must come in last,
    // after the other terms are summed; the barrier keeps the compiler from
    // regrouping the sum, which would triple the chain's length.
    uint32_t ready = a ^ b ^ c ^ (kWithConstants ? kGoldenRatio ^ i : 0U);
#if defined(__GNUC__)
    asm("" : "+r"(ready));
#endif
    return RotateLeft(11, ready ^ latest);
  }
};

namespace avx2 {

// The AVX2 forms of the routines of serpent_fast.h; only to be called when
// the processor supports AVX2.
void KeySchedule(const SerpentKey& key, int round_keys, Prekeys& prekeys, SerpentSubKeys& sub_keys);
void EncryptOne(const SerpentSubKeys& sub_keys, SerpentBlock& block, uint8_t rounds);
void EncryptLanes(const SerpentSubKeys& sub_keys, std::span<LaneBlocks> groups, uint8_t rounds);
void EncryptLanes(std::span<const LaneSubKeys> sub_keys, std::span<LaneBlocks> groups,
                  uint8_t rounds);
void FlippedKeyRoundKeys(const FlipBase& base, const KeyBitDeltas& deltas, int first_bit,
                         int round_keys, LaneSubKeys& sub_keys);

}  // namespace avx2

namespace avx512 {

// The AVX-512 forms of EncryptLanes; only to be called when the processor
// supports Isa::kAvx512.
void EncryptLanes(const SerpentSubKeys& sub_keys, std::span<LaneBlocks> groups, uint8_t rounds);
void EncryptLanes(std::span<const LaneSubKeys> sub_keys, std::span<LaneBlocks> groups,
                  uint8_t rounds);

}  // namespace avx512
}  // namespace avalanche::serpent
