// The AVX2 kernels. Every function here carries the avx2 target attribute, so
// the file builds without -mavx2 and runs only when the dispatch in
// serpent_fast.cc has found AVX2 on the processor.
#include "core/primitives/serpent/serpent_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include <algorithm>
#include <utility>

#include "core/primitives/serpent/serpent_avx2_steps.h"
#include "core/primitives/serpent/serpent_tables.h"

#define AVX2 __attribute__((target("avx2")))

namespace avalanche::serpent::avx2 {
namespace {

// The steps the pass-by-pass encryption shares.
using avx2_steps::AddKey;
using avx2_steps::ByteTables;
using avx2_steps::Doubled;
using avx2_steps::LaneKeys;
using avx2_steps::LinearTransform;
using avx2_steps::Load;
using avx2_steps::LoadState;
using avx2_steps::SharedKeys;
using avx2_steps::State;
using avx2_steps::Store;
using avx2_steps::StoreState;
using avx2_steps::Substitute;
using avx2_steps::SubstituteState;
using avx2_steps::kHigh;
using avx2_steps::kLow;

// Entry q holds the rows of round keys r and r + 1 for r mod 8 = q.
constexpr ByteTables Paired(const std::array<std::array<uint8_t, 16>, 8>& table) {
  ByteTables out{};
  for (size_t q = 0; q < 8; ++q) {
    for (size_t v = 0; v < 16; ++v) {
      out.rows[q][v] = table[(51 - q) % 8][v];
      out.rows[q][v + 16] = table[(50 - q) % 8][v];
    }
  }
  return out;
}

constexpr ByteTables kKeyLow = Doubled(tables::KeyLow);
constexpr ByteTables kKeyHigh = Doubled(tables::KeyHigh);
constexpr ByteTables kKeyLowPairs = Paired(tables::KeyLow);
constexpr ByteTables kKeyHighPairs = Paired(tables::KeyHigh);

AVX2 inline __m256i Table(const ByteTables& tables, unsigned row) {
  return Load(tables.rows[row].data());
}

template <int Shift, uint32_t Mask>
AVX2 inline __m256i DeltaSwap(__m256i x) {
  const __m256i t = _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi32(x, Shift), x),
                                     _mm256_set1_epi32(static_cast<int>(Mask)));
  return _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi32(t, Shift)));
}

// The nibble-placed S-box output of a lane word becomes round key word k.
AVX2 inline __m256i PlaceBits(__m256i x) {
  return DeltaSwap<tables::kSwap14Shift, tables::kSwap14Mask>(
      DeltaSwap<tables::kSwap03Shift, tables::kSwap03Mask>(x));
}

// Encrypts N states side by side, state g under keys[g].
template <size_t N, typename Keys>
AVX2 inline void Encrypt(const std::array<Keys, N>& keys, std::array<State, N>& s, uint8_t rounds) {
  const unsigned passes = std::min(unsigned{rounds}, 31U);
  for (unsigned i = 0; i < passes; ++i) {
    for (size_t g = 0; g < N; ++g) {
      AddKey(s[g], keys[g], i);
      SubstituteState(s[g], i % 8U);
      LinearTransform(s[g]);
    }
  }
  if (rounds >= 32) {
    for (size_t g = 0; g < N; ++g) {
      AddKey(s[g], keys[g], 31);
      SubstituteState(s[g], 7);
      AddKey(s[g], keys[g], 32);
    }
  }
}

// Encrypts the groups two at a time; key_of(g) gives the keys of group g.
template <typename KeyOf>
AVX2 inline void EncryptGroups(KeyOf key_of, std::span<LaneBlocks> groups, uint8_t rounds) {
  size_t g = 0;
  for (; g + 2 <= groups.size(); g += 2) {
    std::array<State, 2> s = {LoadState(groups[g]), LoadState(groups[g + 1])};
    Encrypt(std::array{key_of(g), key_of(g + 1)}, s, rounds);
    StoreState(s[0], groups[g]);
    StoreState(s[1], groups[g + 1]);
  }
  if (g < groups.size()) {
    std::array<State, 1> s = {LoadState(groups[g])};
    Encrypt(std::array{key_of(g)}, s, rounds);
    StoreState(s[0], groups[g]);
  }
}

}  // namespace

namespace {

// Within each 16-byte half: bytes k, k + 4, k + 8, k + 12 into lane k.
AVX2 inline __m256i GatherBytes(__m256i words) {
  return _mm256_shuffle_epi8(
      words, _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1,
                              5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
}

// Round keys r and r + 1 from their prekeys.
AVX2 inline void RoundKeyPair(const Prekeys& prekeys, size_t r, SerpentSubKeys& sub_keys) {
  const __m256i t = GatherBytes(Load(&prekeys[4 * r]));
  const __m256i u = Substitute(t, Table(kKeyLowPairs, r % 8), Table(kKeyHighPairs, r % 8));
  Store(&sub_keys[r], PlaceBits(u));
}

// How far the round keys trail the prekey chain, in pairs of round keys: far
// enough that the prekeys they load have left the store queue (a load that
// overlaps several pending stores waits for all of them), near enough that
// most of the vector work runs while the scalar chain goes on.
constexpr size_t kTrail = 3;

// Prekey groups 2P and 2P + 1, with the index a constant so that each step's
// constants fold into one operand, and the round keys of pair P - kTrail.
// Returns whether more prekeys follow.
template <size_t P>
AVALANCHE_ALWAYS_INLINE AVX2 bool ScheduleStep(PrekeyWindow<true>& window, size_t pairs,
                                               Prekeys& prekeys, SerpentSubKeys& sub_keys) {
  if (P >= pairs) return false;
  window.Next4(8 * P, &prekeys[8 * P]);
  window.Next4(8 * P + 4, &prekeys[8 * P + 4]);
  if constexpr (P >= kTrail) RoundKeyPair(prekeys, 2 * (P - kTrail), sub_keys);
  return true;
}

template <size_t... Ps>
AVALANCHE_ALWAYS_INLINE AVX2 void ScheduleSteps(std::index_sequence<Ps...>,
                                                PrekeyWindow<true>& window, size_t pairs,
                                                Prekeys& prekeys, SerpentSubKeys& sub_keys) {
  (ScheduleStep<Ps>(window, pairs, prekeys, sub_keys) && ...);
}

}  // namespace

// Without the SLP vectorizer, which would gather the prekey stores into
// vector stores and put transfers from the scalar registers into the chain's
// way.
__attribute__((optimize("no-tree-slp-vectorize"))) AVX2 void KeySchedule(const SerpentKey& key,
                                                                         int round_keys,
                                                                         Prekeys& prekeys,
                                                                         SerpentSubKeys& sub_keys) {
  uint32_t w[8];
  __builtin_memcpy(w, key.data(), sizeof w);
  PrekeyWindow<true> window{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
  const auto n = static_cast<size_t>(round_keys);
  const size_t pairs = n / 2;
  ScheduleSteps(std::make_index_sequence<kRoundKeyCount / 2>(), window, pairs, prekeys, sub_keys);
  // The pairs still trailing, then the last group of an odd count.
  size_t r = 2 * (pairs > kTrail ? pairs - kTrail : 0);
  for (; r + 2 <= n; r += 2) RoundKeyPair(prekeys, r, sub_keys);
  if (r < n) {
    window.Next4(static_cast<uint32_t>(4 * r), &prekeys[4 * r]);
    // Straight from the registers: the words were stored just now.
    const __m128i words = _mm_setr_epi32(static_cast<int>(window.w4), static_cast<int>(window.w5),
                                         static_cast<int>(window.w6), static_cast<int>(window.w7));
    const auto row = static_cast<unsigned>(51 - r) % 8U;
    const __m256i t = GatherBytes(_mm256_castsi128_si256(words));
    const __m256i u = PlaceBits(Substitute(t, Table(kKeyLow, row), Table(kKeyHigh, row)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&sub_keys[r]), _mm256_castsi256_si128(u));
  }
}

// One block in two registers: words 0 and 2 in dwords 0 and 2 of one, words
// 1 and 3 in dwords 0 and 2 of the other; dwords 1 and 3 hold values nobody
// reads. A rotation copies each word into both halves of its 64-bit lane and
// shifts the lane right, which leaves the word rotated in the low half: two
// operations, and the two words of a register turn by amounts of their own.
// Half the work of one word per register, and each round is shorter.
namespace {

AVX2 inline __m128i Substitute(__m128i x, __m128i low, __m128i high) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i lo = _mm_and_si128(x, nibble);
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
  return _mm_or_si128(_mm_shuffle_epi8(low, lo), _mm_shuffle_epi8(high, hi));
}

AVX2 inline __m128i Table128(const ByteTables& tables, unsigned row) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(tables.rows[row].data()));
}

// Dwords 0 and 2 rotated left by a and b.
template <int A, int B>
AVX2 inline __m128i RotatePair(__m128i x) {
  return _mm_srlv_epi64(_mm_shuffle_epi32(x, 0xA0), _mm_set_epi64x(32 - B, 32 - A));
}

// The same with dwords 0 and 2 trading places first.
template <int A, int B>
AVX2 inline __m128i RotateSwapped(__m128i x) {
  return _mm_srlv_epi64(_mm_shuffle_epi32(x, 0x0A), _mm_set_epi64x(32 - B, 32 - A));
}

// a ^ b ^ c, with a ^ b first: c comes last on the round's longest path, and
// the barrier keeps the compiler from regrouping the sum.
AVX2 inline __m128i XorLast(__m128i a, __m128i b, __m128i c) {
  __m128i ab = _mm_xor_si128(a, b);
  asm("" : "+x"(ab));
  return _mm_xor_si128(ab, c);
}

AVX2 inline __m128i LoadKey(const SerpentSubKeys& sub_keys, size_t r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub_keys[r].data()));
}

// Words 1 and 3 of a block or key moved to dwords 0 and 2.
AVX2 inline __m128i OddWords(__m128i x) {
  return _mm_srli_si128(x, 4);
}

}  // namespace

AVX2 void EncryptOne(const SerpentSubKeys& sub_keys, SerpentBlock& block, uint8_t rounds) {
  __m128i x02 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.data()));
  __m128i x13 = OddWords(x02);
  const unsigned passes = std::min(unsigned{rounds}, 31U);
  for (unsigned i = 0; i < passes; ++i) {
    const __m128i low = Table128(kLow, i % 8U);
    const __m128i high = Table128(kHigh, i % 8U);
    const __m128i key = LoadKey(sub_keys, i);
    const __m128i s02 = Substitute(_mm_xor_si128(x02, key), low, high);
    const __m128i s13 = Substitute(_mm_xor_si128(x13, OddWords(key)), low, high);
    // The linear transformation, each mixing step made from both orders of
    // the words it reads, so that no word has to wait for a shuffle there.
    const __m128i s31 = _mm_shuffle_epi32(s13, 0x02);
    const __m128i a02 = RotatePair<13, 3>(s02);
    const __m128i a20 = RotateSwapped<3, 13>(s02);
    const __m128i t13 = XorLast(s13, a02, _mm_sllv_epi32(a20, _mm_setr_epi32(0, 0, 3, 0)));
    const __m128i t31 = XorLast(s31, a20, _mm_sllv_epi32(a02, _mm_setr_epi32(3, 0, 0, 0)));
    const __m128i b13 = RotatePair<1, 7>(t13);
    const __m128i b31 = RotatePair<7, 1>(t31);
    const __m128i c02 = XorLast(a02, b13, _mm_sllv_epi32(b31, _mm_setr_epi32(0, 0, 7, 0)));
    x02 = RotatePair<5, 22>(c02);
    x13 = b13;
  }
  if (rounds >= 32) {
    const __m128i low = Table128(kLow, 7);
    const __m128i high = Table128(kHigh, 7);
    const __m128i key = LoadKey(sub_keys, 31);
    const __m128i last = LoadKey(sub_keys, 32);
    x02 = _mm_xor_si128(Substitute(_mm_xor_si128(x02, key), low, high), last);
    x13 = _mm_xor_si128(Substitute(_mm_xor_si128(x13, OddWords(key)), low, high), OddWords(last));
  }
  const __m128i words = _mm_blend_epi32(x02, _mm_slli_si128(x13, 4), 0x0A);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block.data()), words);
}

AVX2 void EncryptLanes(const SerpentSubKeys& sub_keys, std::span<LaneBlocks> groups,
                       uint8_t rounds) {
  EncryptGroups([&](size_t) { return SharedKeys{sub_keys}; }, groups, rounds);
}

AVX2 void EncryptLanes(std::span<const LaneSubKeys> sub_keys, std::span<LaneBlocks> groups,
                       uint8_t rounds) {
  EncryptGroups([&](size_t g) { return LaneKeys{sub_keys[g]}; }, groups, rounds);
}

AVX2 void FlippedKeyRoundKeys(const FlipBase& base, const KeyBitDeltas& deltas, int first_bit,
                              int round_keys, LaneSubKeys& sub_keys) {
  const auto first = static_cast<size_t>(first_bit);
  const auto n = static_cast<size_t>(round_keys);
  for (size_t r = 0; r < n; ++r) {
    const auto row = static_cast<unsigned>(51 - r) % 8U;
    const __m256i low = Table(kKeyLow, row);
    const __m256i high = Table(kKeyHigh, row);
    for (size_t k = 0; k < 4; ++k) {
      const __m256i v = _mm256_xor_si256(Load(&deltas.words[r][k][first]),
                                         _mm256_set1_epi32(static_cast<int>(base.words[r][k])));
      Store(sub_keys.words[r][k].data(), PlaceBits(Substitute(v, low, high)));
    }
  }
}

}  // namespace avalanche::serpent::avx2

#endif
