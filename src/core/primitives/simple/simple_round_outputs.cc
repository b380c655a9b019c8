#include "core/primitives/simple/simple_round_outputs.h"

#include "core/primitives/simple/simple_rounds.h"

namespace avalanche {
namespace {

using simple::Halves;

template <typename Round>
void EachRound(uint16_t block, uint16_t key, uint8_t first, uint8_t last, uint16_t* outputs,
               Round round) {
  Halves h = simple::Split(block);
  const Halves k = simple::Split(key);
  unsigned done = 0;
  for (; done < first; ++done) h = round(h, k);
  outputs[0] = simple::Join(h);
  for (; done < last; ++done) {
    h = round(h, k);
    outputs[done + 1 - first] = simple::Join(h);
  }
}

}  // namespace

void IdeaEncrypt16EachRound(uint16_t block, uint16_t key, uint8_t first, uint8_t last,
                            uint16_t* outputs) {
  EachRound(block, key, first, last, outputs, simple::IdeaRound);
}

void SkipJackEncrypt16EachRound(uint16_t block, uint16_t key, uint8_t first, uint8_t last,
                                uint16_t* outputs) {
  EachRound(block, key, first, last, outputs, simple::SkipJackRound);
}

void Rc5Encrypt16EachRound(uint16_t block, uint16_t key, uint8_t first, uint8_t last,
                           uint16_t* outputs) {
  EachRound(block, key, first, last, outputs, simple::Rc5Round);
}

void GostEncrypt16EachRound(uint16_t block, uint16_t key, uint8_t first, uint8_t last,
                            uint16_t* outputs) {
  EachRound(block, key, first, last, outputs, simple::GostRound);
}

}  // namespace avalanche
