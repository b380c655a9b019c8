// Round sweeps: the same input sets measured at every round count of a range.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/counting/avalanche.h"
#include "core/counting/input_sets.h"
#include "core/counting/run_settings.h"
#include "core/judging/figures.h"
#include "core/primitives/encrypt_block.h"

namespace avalanche {

// The smallest and largest round count a run accepts.
inline constexpr int32_t kMinRounds = 1;
inline constexpr int32_t kMaxRounds = 128;

// The figures of one round count of a sweep.
struct SweepRow {
  int32_t Rounds = 0;
  Figures Values;
};

// Called after each round count has been counted, with the counts of that
// round count (valid only during the call).
using SweepObserver = std::function<void(const SweepRow& row, const AvalancheCounts& counts)>;

// Counts and condenses every round count from first_rounds to last_rounds, in
// ascending order, on the same sets with the counters of source: row i is
// what CollectAvalanche and
// ComputeFigures give for params with Rounds = first_rounds + i. params.Rounds
// is ignored. Afterwards counts holds the counts of last_rounds. RangeError
// unless kMinRounds <= first_rounds <= last_rounds <= kMaxRounds (before
// anything is counted); every failure of the counting and the figures travels
// up as it is, leaving the rows measured so far lost. Each counting runs as
// collect says, but collect.progress sees the sweep as a whole: the pairs
// counted so far and those to count, each pair once per round count. A
// built-in primitive with a one-pass form (see BuiltInPrimitive), without
// collect.bic, counts every round count in one pass over the pairs
// (CollectAvalancheRounds), whose rows and observer calls are the same; its
// counts of every round count are held at once, so it takes the memory of
// that many countings' totals.
std::vector<SweepRow> SweepRounds(const RunSettings& params, const InputSets& sets,
                                  const CounterSource& source, int32_t first_rounds,
                                  int32_t last_rounds, AvalancheCounts& counts,
                                  const SweepObserver& observer = {},
                                  const CollectOptions& collect = {});

}  // namespace avalanche
