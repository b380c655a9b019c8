// The fast pair counter of "Serpent(full)".
#pragma once

#include <memory>

#include "core/common/cpu.h"
#include "core/counting/pair_counting.h"
#include "core/counting/run_settings.h"

namespace avalanche {

// A counter of "Serpent(full)" pairs under params (which PairCountingSupports
// accepts), running the code written for isa: 128-bit blocks from bytes
// 0..15, 256-bit keys from key bytes 0..31, the other bits as they pass
// through or change nothing.
std::unique_ptr<PairCounter> MakeSerpentPairCounter(const RunSettings& params, Isa isa);

}  // namespace avalanche
