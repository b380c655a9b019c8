#include "core/judging/sweep.h"

#include "core/common/errors.h"

namespace avalanche {
namespace {

using CountOneRoundCount = std::function<void(const RunSettings& round_params)>;

std::vector<SweepRow> Sweep(const RunSettings& params, int32_t first_rounds, int32_t last_rounds,
                            const AvalancheCounts& counts, const SweepObserver& observer,
                            const CountOneRoundCount& collect_round) {
  if (first_rounds < kMinRounds || last_rounds > kMaxRounds || first_rounds > last_rounds) {
    throw RangeError();
  }
  std::vector<SweepRow> rows;
  rows.reserve(static_cast<size_t>(last_rounds - first_rounds + 1));
  RunSettings round_params = params;
  for (int32_t rounds = first_rounds; rounds <= last_rounds; ++rounds) {
    round_params.Rounds = rounds;
    collect_round(round_params);
    rows.push_back({rounds, ComputeFigures(round_params, counts)});
    if (observer) observer(rows.back(), counts);
  }
  return rows;
}

}  // namespace

std::vector<SweepRow> SweepRounds(const RunSettings& params, const InputSets& sets,
                                  Primitive primitive, int32_t first_rounds, int32_t last_rounds,
                                  AvalancheCounts& counts, const SweepObserver& observer,
                                  const CollectOptions& collect) {
  return Sweep(params, first_rounds, last_rounds, counts, observer,
               [&](const RunSettings& round_params) {
                 CollectAvalanche(round_params, sets, primitive, counts, collect);
               });
}

std::vector<SweepRow> SweepRounds(const RunSettings& params, const InputSets& sets,
                                  const PairCounterFactory& make_counter, int32_t first_rounds,
                                  int32_t last_rounds, AvalancheCounts& counts,
                                  const SweepObserver& observer, const CollectOptions& collect) {
  return Sweep(params, first_rounds, last_rounds, counts, observer,
               [&](const RunSettings& round_params) {
                 CollectAvalanche(round_params, sets, make_counter, counts, collect);
               });
}

}  // namespace avalanche
