// The AVX-512 kernels: sixteen blocks to a register, two groups of eight
// lanes side by side. Like serpent_avx2.cc, every function carries the
// target attribute, so the file builds without -mavx512f and runs only when
// the dispatch in serpent_fast.cc has found AVX-512 on the processor.
#include "core/primitives/serpent/serpent_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

// GCC 12's intrinsics make their "undefined" vectors from themselves, which
// -Wmaybe-uninitialized reports wherever one of them is inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>

#include "core/primitives/serpent/serpent_tables.h"

#define AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi")))

namespace avalanche::serpent::avx512 {
namespace {

// Row n's S-box on whole bytes (both halves), 256 entries in four registers'
// worth: what two two-table byte permutes look up, bit 7 choosing between
// them.
struct alignas(64) ByteSBoxes {
  std::array<std::array<uint8_t, 256>, 8> rows;
};

constexpr ByteSBoxes kByteSBoxes = [] {
  ByteSBoxes out{};
  for (size_t n = 0; n < 8; ++n) out.rows[n] = tables::SBoxBytes[n];
  return out;
}();

AVX512 inline __m512i Load(const void* p) {
  return _mm512_loadu_si512(p);
}

struct SBoxRow {
  __m512i t0, t1, t2, t3;  // entries 0..63, 64..127, 128..191, 192..255
};

AVX512 inline SBoxRow LoadRow(unsigned row) {
  const uint8_t* t = kByteSBoxes.rows[row].data();
  return {Load(t), Load(t + 64), Load(t + 128), Load(t + 192)};
}

AVX512 inline __m512i Substitute(__m512i x, const SBoxRow& s) {
  const __m512i low = _mm512_permutex2var_epi8(s.t0, x, s.t1);
  const __m512i high = _mm512_permutex2var_epi8(s.t2, x, s.t3);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

AVX512 inline __m512i Xor3(__m512i a, __m512i b, __m512i c) {
  return _mm512_ternarylogic_epi32(a, b, c, 0x96);
}

struct State {
  __m512i x0, x1, x2, x3;
};

AVX512 inline void LinearTransform(State& s) {
  s.x0 = _mm512_rol_epi32(s.x0, 13);
  s.x2 = _mm512_rol_epi32(s.x2, 3);
  s.x1 = Xor3(s.x1, s.x0, s.x2);
  s.x3 = Xor3(s.x3, s.x2, _mm512_slli_epi32(s.x0, 3));
  s.x1 = _mm512_rol_epi32(s.x1, 1);
  s.x3 = _mm512_rol_epi32(s.x3, 7);
  s.x0 = Xor3(s.x0, s.x1, s.x3);
  s.x2 = Xor3(s.x2, s.x3, _mm512_slli_epi32(s.x1, 7));
  s.x0 = _mm512_rol_epi32(s.x0, 5);
  s.x2 = _mm512_rol_epi32(s.x2, 22);
}

// Two groups of eight lanes in one register: the first group in the low
// half; a lone last group fills both halves, and only the low half is kept.
AVX512 inline __m512i Join(const uint32_t* low, const uint32_t* high) {
  return _mm512_inserti64x4(
      _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(low))),
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(high)), 1);
}

// Round key words for every lane from one shared set of round keys.
struct SharedKeys {
  const SerpentSubKeys* keys;
  AVX512 __m512i Word(size_t r, size_t a) const {
    int32_t word;
    __builtin_memcpy(&word, &(*keys)[r][4 * a], sizeof word);
    return _mm512_set1_epi32(word);
  }
};

// Round key words of each lane's own keys, two groups' worth.
struct LaneKeys {
  const LaneSubKeys* low;
  const LaneSubKeys* high;
  AVX512 __m512i Word(size_t r, size_t a) const {
    return Join(low->words[r][a].data(), high->words[r][a].data());
  }
};

template <typename Keys>
AVX512 inline void AddKey(State& s, const Keys& keys, size_t r) {
  s.x0 = _mm512_xor_si512(s.x0, keys.Word(r, 0));
  s.x1 = _mm512_xor_si512(s.x1, keys.Word(r, 1));
  s.x2 = _mm512_xor_si512(s.x2, keys.Word(r, 2));
  s.x3 = _mm512_xor_si512(s.x3, keys.Word(r, 3));
}

AVX512 inline void SubstituteState(State& s, const SBoxRow& row) {
  s.x0 = Substitute(s.x0, row);
  s.x1 = Substitute(s.x1, row);
  s.x2 = Substitute(s.x2, row);
  s.x3 = Substitute(s.x3, row);
}

// Encrypts N states side by side, state g under keys[g]: one state is bound
// by the latency of its rounds.
template <size_t N, typename Keys>
AVX512 inline void Encrypt(const std::array<Keys, N>& keys, std::array<State, N>& s,
                           uint8_t rounds) {
  const unsigned passes = std::min(unsigned{rounds}, 31U);
  for (unsigned i = 0; i < passes; ++i) {
    const SBoxRow row = LoadRow(i % 8U);
    for (size_t g = 0; g < N; ++g) {
      AddKey(s[g], keys[g], i);
      SubstituteState(s[g], row);
      LinearTransform(s[g]);
    }
  }
  if (rounds >= 32) {
    const SBoxRow row = LoadRow(7);
    for (size_t g = 0; g < N; ++g) {
      AddKey(s[g], keys[g], 31);
      SubstituteState(s[g], row);
      AddKey(s[g], keys[g], 32);
    }
  }
}

AVX512 inline State LoadState(const LaneBlocks& low, const LaneBlocks& high) {
  return {Join(low.words[0].data(), high.words[0].data()),
          Join(low.words[1].data(), high.words[1].data()),
          Join(low.words[2].data(), high.words[2].data()),
          Join(low.words[3].data(), high.words[3].data())};
}

AVX512 inline void StoreHalf(__m256i v, uint32_t* p) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

AVX512 inline void StoreState(const State& s, LaneBlocks& low, LaneBlocks* high) {
  const __m512i words[4] = {s.x0, s.x1, s.x2, s.x3};
  for (size_t a = 0; a < 4; ++a) {
    StoreHalf(_mm512_castsi512_si256(words[a]), low.words[a].data());
    if (high != nullptr) StoreHalf(_mm512_extracti64x4_epi64(words[a], 1), high->words[a].data());
  }
}

// Encrypts the groups N pairs at a time, then the pairs left one at a time;
// key_of(g, h) gives the keys of groups g and h in one register.
template <size_t N, typename KeyOf>
AVX512 inline void EncryptGroups(KeyOf key_of, std::span<LaneBlocks> groups, uint8_t rounds) {
  size_t g = 0;
  for (; g + 2 * N <= groups.size(); g += 2 * N) {
    std::array<State, N> s;
    std::array<decltype(key_of(0, 0)), N> keys;
    for (size_t i = 0; i < N; ++i) {
      s[i] = LoadState(groups[g + 2 * i], groups[g + 2 * i + 1]);
      keys[i] = key_of(g + 2 * i, g + 2 * i + 1);
    }
    Encrypt(keys, s, rounds);
    for (size_t i = 0; i < N; ++i) StoreState(s[i], groups[g + 2 * i], &groups[g + 2 * i + 1]);
  }
  for (; g < groups.size(); g += 2) {
    const size_t h = g + 1 < groups.size() ? g + 1 : g;
    std::array<State, 1> s = {LoadState(groups[g], groups[h])};
    Encrypt(std::array{key_of(g, h)}, s, rounds);
    StoreState(s[0], groups[g], h == g ? nullptr : &groups[h]);
  }
}

// Four registers of sixteen lanes side by side keep the vector units busy
// through the latency of a round.
constexpr size_t kStates = 4;

}  // namespace

AVX512 void EncryptLanes(const SerpentSubKeys& sub_keys, std::span<LaneBlocks> groups,
                         uint8_t rounds) {
  EncryptGroups<kStates>([&](size_t, size_t) { return SharedKeys{&sub_keys}; }, groups, rounds);
}

AVX512 void EncryptLanes(std::span<const LaneSubKeys> sub_keys, std::span<LaneBlocks> groups,
                         uint8_t rounds) {
  EncryptGroups<kStates>(
      [&](size_t g, size_t h) {
        return LaneKeys{&sub_keys[g], &sub_keys[h]};
      },
      groups, rounds);
}

}  // namespace avalanche::serpent::avx512

#endif
