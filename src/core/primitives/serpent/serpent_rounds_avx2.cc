// The AVX2 kernels of serpent_rounds.h, with the target attribute on every
// function, as in serpent_avx2.cc; only called where the dispatch in
// serpent_rounds.cc has found AVX2.
#include "core/primitives/serpent/serpent_rounds_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include "core/primitives/serpent/serpent_tables.h"

#define AVX2 __attribute__((target("avx2")))

namespace avalanche::serpent::rounds_avx2 {
namespace {

// Row n of a nibble table in both 16-byte halves.
struct alignas(32) DoubledRows {
  std::array<std::array<uint8_t, 32>, 8> rows;
};

constexpr DoubledRows Doubled(const std::array<std::array<uint8_t, 16>, 8>& table) {
  DoubledRows out{};
  for (size_t n = 0; n < 8; ++n) {
    for (size_t v = 0; v < 16; ++v) out.rows[n][v] = out.rows[n][v + 16] = table[n][v];
  }
  return out;
}

constexpr DoubledRows kLow = Doubled(tables::Low);
constexpr DoubledRows kHigh = Doubled(tables::High);

AVX2 inline __m256i Load(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
AVX2 inline void Store(void* p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

template <int S>
AVX2 inline __m256i Rotl(__m256i x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, S), _mm256_srli_epi32(x, 32 - S));
}

struct State {
  __m256i x0, x1, x2, x3;
};

AVX2 inline __m256i Substitute(__m256i x, __m256i low, __m256i high) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i lo = _mm256_and_si256(x, nibble);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
  return _mm256_or_si256(_mm256_shuffle_epi8(low, lo), _mm256_shuffle_epi8(high, hi));
}

AVX2 inline void SubstituteState(State& s, unsigned row) {
  const __m256i low = Load(kLow.rows[row].data());
  const __m256i high = Load(kHigh.rows[row].data());
  s.x0 = Substitute(s.x0, low, high);
  s.x1 = Substitute(s.x1, low, high);
  s.x2 = Substitute(s.x2, low, high);
  s.x3 = Substitute(s.x3, low, high);
}

AVX2 inline void LinearTransform(State& s) {
  s.x0 = Rotl<13>(s.x0);
  s.x2 = Rotl<3>(s.x2);
  s.x1 = _mm256_xor_si256(_mm256_xor_si256(s.x1, s.x0), s.x2);
  s.x3 = _mm256_xor_si256(_mm256_xor_si256(s.x3, s.x2), _mm256_slli_epi32(s.x0, 3));
  s.x1 = Rotl<1>(s.x1);
  s.x3 = Rotl<7>(s.x3);
  s.x0 = _mm256_xor_si256(_mm256_xor_si256(s.x0, s.x1), s.x3);
  s.x2 = _mm256_xor_si256(_mm256_xor_si256(s.x2, s.x3), _mm256_slli_epi32(s.x1, 7));
  s.x0 = Rotl<5>(s.x0);
  s.x2 = Rotl<22>(s.x2);
}

struct SharedKeys {
  const SerpentSubKeys& keys;
  AVX2 __m256i Word(size_t r, size_t a) const {
    int32_t word;
    __builtin_memcpy(&word, &keys[r][4 * a], sizeof word);
    return _mm256_set1_epi32(word);
  }
};

struct LaneKeys {
  const LaneSubKeys& keys;
  AVX2 __m256i Word(size_t r, size_t a) const { return Load(keys.words[r][a].data()); }
};

template <typename Keys>
AVX2 inline void AddKey(State& s, const Keys& keys, size_t r) {
  s.x0 = _mm256_xor_si256(s.x0, keys.Word(r, 0));
  s.x1 = _mm256_xor_si256(s.x1, keys.Word(r, 1));
  s.x2 = _mm256_xor_si256(s.x2, keys.Word(r, 2));
  s.x3 = _mm256_xor_si256(s.x3, keys.Word(r, 3));
}

AVX2 inline State LoadState(const LaneBlocks& blocks) {
  return {Load(blocks.words[0].data()), Load(blocks.words[1].data()), Load(blocks.words[2].data()),
          Load(blocks.words[3].data())};
}

AVX2 inline void StoreState(const State& s, LaneBlocks& blocks) {
  Store(blocks.words[0].data(), s.x0);
  Store(blocks.words[1].data(), s.x1);
  Store(blocks.words[2].data(), s.x2);
  Store(blocks.words[3].data(), s.x3);
}

// Passes first .. end - 1 of two groups side by side (one group alone is
// bound by the latency of its rounds), then the last group of an odd count.
template <typename KeyOf>
AVX2 inline void Passes(KeyOf key_of, std::span<LaneBlocks> groups, unsigned first, unsigned end) {
  size_t g = 0;
  for (; g + 2 <= groups.size(); g += 2) {
    State a = LoadState(groups[g]);
    State b = LoadState(groups[g + 1]);
    const auto keys_a = key_of(g);
    const auto keys_b = key_of(g + 1);
    for (unsigned i = first; i < end; ++i) {
      AddKey(a, keys_a, i);
      AddKey(b, keys_b, i);
      SubstituteState(a, i % 8U);
      SubstituteState(b, i % 8U);
      LinearTransform(a);
      LinearTransform(b);
    }
    StoreState(a, groups[g]);
    StoreState(b, groups[g + 1]);
  }
  if (g < groups.size()) {
    State a = LoadState(groups[g]);
    const auto keys_a = key_of(g);
    for (unsigned i = first; i < end; ++i) {
      AddKey(a, keys_a, i);
      SubstituteState(a, i % 8U);
      LinearTransform(a);
    }
    StoreState(a, groups[g]);
  }
}

template <typename KeyOf>
AVX2 inline void Finish(KeyOf key_of, std::span<LaneBlocks> groups) {
  for (size_t g = 0; g < groups.size(); ++g) {
    State s = LoadState(groups[g]);
    const auto keys = key_of(g);
    AddKey(s, keys, kPasses);
    SubstituteState(s, 7);
    AddKey(s, keys, kPasses + 1);
    StoreState(s, groups[g]);
  }
}

}  // namespace

AVX2 void EncryptPasses(const SerpentSubKeys& sub_keys, std::span<LaneBlocks> groups,
                        int first_pass, int end_pass) {
  Passes([&](size_t) { return SharedKeys{sub_keys}; }, groups, static_cast<unsigned>(first_pass),
         static_cast<unsigned>(end_pass));
}

AVX2 void EncryptPasses(std::span<const LaneSubKeys> sub_keys, std::span<LaneBlocks> groups,
                        int first_pass, int end_pass) {
  Passes([&](size_t g) { return LaneKeys{sub_keys[g]}; }, groups, static_cast<unsigned>(first_pass),
         static_cast<unsigned>(end_pass));
}

AVX2 void FinishLanes(const SerpentSubKeys& sub_keys, std::span<LaneBlocks> groups) {
  Finish([&](size_t) { return SharedKeys{sub_keys}; }, groups);
}

AVX2 void FinishLanes(std::span<const LaneSubKeys> sub_keys, std::span<LaneBlocks> groups) {
  Finish([&](size_t g) { return LaneKeys{sub_keys[g]}; }, groups);
}

}  // namespace avalanche::serpent::rounds_avx2

#endif
