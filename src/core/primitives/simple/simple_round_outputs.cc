/*
 * Records the state of many block and key pairs after each round count from first to last, in one
 * pass instead of a new encryption per count. Lanes are taken in chunks, and each chunk runs
 * through all its rounds before the next is loaded. The four public functions differ only in the
 * round they pass.
 */
#include "core/primitives/simple/simple_round_outputs.h"

#include <algorithm>
#include <array>

#include "core/primitives/simple/simple_rounds.h"

namespace avalanche {
namespace {

using simple::Halves;

// The lanes go through each round together: their rounds are independent,
// so the processor overlaps them instead of waiting for one chain.
constexpr size_t kMostLanes = 64;

// Each primitive passes its round as a lambda of its own, so that the round
// is inlined into the loop.
template <typename Round>
void EachRound(const uint16_t* blocks, const uint16_t* keys, size_t lanes, uint8_t first,
               uint8_t last, uint16_t* outputs, Round round) {
  // Reused by each chunk; only the first n entries belong to the current one.
  std::array<Halves, kMostLanes> h;
  std::array<Halves, kMostLanes> k;
  for (size_t begin = 0; begin < lanes; begin += kMostLanes) {
    const size_t n = std::min(kMostLanes, lanes - begin);
    for (size_t l = 0; l < n; ++l) {
      h[l] = simple::Split(blocks[begin + l]);
      k[l] = simple::Split(keys[begin + l]);
    }
    const auto store = [&](unsigned rounds) {
      // One row of `lanes` words per round count, starting at first. With lanes = 100 and first =
      // 2, the second chunk (begin = 64) after 3 rounds goes to outputs + 1 * 100 + 64.
      uint16_t* out = outputs + (rounds - first) * lanes + begin;
      for (size_t l = 0; l < n; ++l) out[l] = simple::Join(h[l]);
    };
    unsigned done = 0;
    for (; done < first; ++done) {
      for (size_t l = 0; l < n; ++l) h[l] = round(h[l], k[l]);
    }
    // With first = 0 no round has run yet, and row 0 holds the halves as they were split.
    store(done);
    for (; done < last; ++done) {
      for (size_t l = 0; l < n; ++l) h[l] = round(h[l], k[l]);
      // done is raised only after the body, so the round just applied is number done + 1.
      store(done + 1);
    }
  }
}

}  // namespace

// outputs needs room for (last - first + 1) * lanes words, with first <= last. Beyond 64 lanes it
// must not overlap blocks or keys, as the first chunk's rows are written before later inputs are
// read.
void IdeaEncrypt16EachRound(const uint16_t* blocks, const uint16_t* keys, size_t lanes,
                            uint8_t first, uint8_t last, uint16_t* outputs) {
  EachRound(blocks, keys, lanes, first, last, outputs,
            [](Halves h, Halves k) { return simple::IdeaRound(h, k); });
}

void SkipJackEncrypt16EachRound(const uint16_t* blocks, const uint16_t* keys, size_t lanes,
                                uint8_t first, uint8_t last, uint16_t* outputs) {
  EachRound(blocks, keys, lanes, first, last, outputs,
            [](Halves h, Halves k) { return simple::SkipJackRound(h, k); });
}

void Rc5Encrypt16EachRound(const uint16_t* blocks, const uint16_t* keys, size_t lanes,
                           uint8_t first, uint8_t last, uint16_t* outputs) {
  EachRound(blocks, keys, lanes, first, last, outputs,
            [](Halves h, Halves k) { return simple::Rc5Round(h, k); });
}

void GostEncrypt16EachRound(const uint16_t* blocks, const uint16_t* keys, size_t lanes,
                            uint8_t first, uint8_t last, uint16_t* outputs) {
  EachRound(blocks, keys, lanes, first, last, outputs,
            [](Halves h, Halves k) { return simple::GostRound(h, k); });
}

}  // namespace avalanche
