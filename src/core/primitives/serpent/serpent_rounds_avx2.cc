// The AVX2 kernels of serpent_rounds.h, with the target attribute on every
// function, as in serpent_avx2.cc; only called where the dispatch in
// serpent_rounds.cc has found AVX2.
#include "core/primitives/serpent/serpent_rounds_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include "core/primitives/serpent/serpent_avx2_steps.h"
#include "core/primitives/serpent/serpent_tables.h"

#define AVX2 __attribute__((target("avx2")))

namespace avalanche::serpent::rounds_avx2 {
namespace {

// The steps the whole encryption shares.
using avx2_steps::AddKey;
using avx2_steps::LaneKeys;
using avx2_steps::LinearTransform;
using avx2_steps::LoadState;
using avx2_steps::SharedKeys;
using avx2_steps::State;
using avx2_steps::StoreState;
using avx2_steps::SubstituteState;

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
