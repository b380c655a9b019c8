// The round-sweep counter of "Serpent(full)": every round count of a range
// counted in one pass of a pair's encryptions.
#pragma once

#include <cstdint>
#include <memory>

#include "core/common/cpu.h"
#include "core/counting/pair_counting.h"
#include "core/counting/run_settings.h"

namespace avalanche {

// A counter of "Serpent(full)" pairs under params for every round count from
// first to last (1 <= first <= last <= kSameOutputFrom), in one pass of the
// encryptions: what MakeSerpentPairCounter's counter counts at each of them.
std::unique_ptr<RoundsPairCounter> MakeSerpentRoundsCounter(const RunSettings& params, Isa isa,
                                                            int32_t first, int32_t last);

}  // namespace avalanche
