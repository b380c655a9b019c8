#include "core/judging/sweep.h"

#include <algorithm>

#include "core/common/errors.h"
#include "core/counting/pair_counting.h"
#include "core/primitives/primitive_table.h"

namespace avalanche {
namespace {

using CountOneRoundCount = std::function<void(const RunSettings& round_params)>;

void CheckRange(int32_t first_rounds, int32_t last_rounds) {
  if (first_rounds < kMinRounds || last_rounds > kMaxRounds || first_rounds > last_rounds) {
    throw RangeError();
  }
}

int32_t RoundCounts(int32_t first_rounds, int32_t last_rounds) {
  return last_rounds - first_rounds + 1;
}

// The sweep's progress as a whole, in pairs times round counts, from the
// progress of the counting of the round count at `index`.
CollectOptions WithSweepProgress(const CollectOptions& collect, int32_t round_counts,
                                 const int64_t& index) {
  CollectOptions options = collect;
  if (collect.progress) {
    options.progress = [&collect, round_counts, &index](int64_t done, int64_t total) {
      collect.progress(index * total + done, round_counts * total);
    };
  }
  return options;
}

// Today's way for any counter: one whole counting per round count.
std::vector<SweepRow> Sweep(const RunSettings& params, int32_t first_rounds, int32_t last_rounds,
                            const AvalancheCounts& counts, const SweepObserver& observer,
                            const CountOneRoundCount& collect_round) {
  std::vector<SweepRow> rows;
  rows.reserve(static_cast<size_t>(RoundCounts(first_rounds, last_rounds)));
  RunSettings round_params = params;
  for (int32_t rounds = first_rounds; rounds <= last_rounds; ++rounds) {
    round_params.Rounds = rounds;
    collect_round(round_params);
    rows.push_back({rounds, ComputeFigures(round_params, counts)});
    if (observer) observer(rows.back(), counts);
  }
  return rows;
}

// The entry of primitive when it counts a sweep in one pass, else null.
const BuiltInPrimitive* OnePassForm(Primitive primitive) {
  const int index = static_cast<int>(primitive);
  if (index < 0 || index >= static_cast<int>(BuiltInPrimitives().size())) return nullptr;
  return CountsRoundsInOnePass(primitive) ? &BuiltInPrimitiveOf(primitive) : nullptr;
}

// What the column counters of the round counts of one pass may take: more
// round counts are counted in more passes, each from round 0 again.
constexpr uint64_t kPassMemory = uint64_t{32} << 20;

// Every round count of the range from passes over the pairs, as many round
// counts in each as kPassMemory holds (at least one): the counts of the
// counts that give outputs of their own, and for those past
// same_output_from the counts of that one.
std::vector<SweepRow> SweepInPasses(const RunSettings& params, const InputSets& sets,
                                    Primitive primitive, const BuiltInPrimitive& entry,
                                    int32_t first_rounds, int32_t last_rounds,
                                    AvalancheCounts& counts, const SweepObserver& observer,
                                    const CollectOptions& collect) {
  const int32_t counted_last = std::min(last_rounds, entry.same_output_from);
  const int32_t counted_first = std::min(first_rounds, counted_last);
  const int32_t counted = RoundCounts(counted_first, counted_last);
  RunSettings round_params = params;
  round_params.Rounds = counted_last;
  const uint64_t per_count = std::max<uint64_t>(RoundCountBytes(round_params, collect.threads), 1);
  const auto per_pass =
      static_cast<int32_t>(std::clamp<uint64_t>(kPassMemory / per_count, 1, uint64_t(counted)));
  const Isa isa = collect.use_simd ? BestIsa() : Isa::kPortable;
  std::vector<SweepRow> rows;
  rows.reserve(static_cast<size_t>(RoundCounts(first_rounds, last_rounds)));
  for (int32_t pass_first = counted_first; pass_first <= counted_last; pass_first += per_pass) {
    const int32_t pass_last = std::min(pass_first + per_pass - 1, counted_last);
    const int32_t pass_counts = RoundCounts(pass_first, pass_last);
    // The progress of the whole sweep, in pairs times counted round counts.
    CollectOptions options = collect;
    if (collect.progress) {
      const int64_t before = pass_first - counted_first;
      options.progress = [&collect, before, pass_counts, counted](int64_t done, int64_t total) {
        collect.progress(before * total + done * pass_counts, counted * total);
      };
    }
    const auto at_count = [&](int32_t i) {
      const int32_t rounds_counted = pass_first + i;
      const int32_t row_last = rounds_counted == counted_last ? last_rounds : rounds_counted;
      for (int32_t rounds = std::max(rounds_counted, first_rounds); rounds <= row_last; ++rounds) {
        round_params.Rounds = rounds;
        rows.push_back({rounds, ComputeFigures(round_params, counts)});
        if (observer) observer(rows.back(), counts);
      }
    };
    round_params.Rounds = pass_last;
    if (pass_counts == 1) {
      // One counting, with the primitive's own counter, which is the faster.
      CollectAvalanche(round_params, sets, primitive, counts, options);
      at_count(0);
    } else {
      const RunSettings pass_params = round_params;
      CollectAvalancheRounds(
          pass_params, sets, pass_counts,
          [&] { return MakeRoundsCounter(pass_params, primitive, isa, pass_first, pass_last); },
          counts, options, at_count);
    }
  }
  return rows;
}

}  // namespace

std::vector<SweepRow> SweepRounds(const RunSettings& params, const InputSets& sets,
                                  const CounterSource& source, int32_t first_rounds,
                                  int32_t last_rounds, AvalancheCounts& counts,
                                  const SweepObserver& observer, const CollectOptions& collect) {
  CheckRange(first_rounds, last_rounds);
  RunSettings first_params = params;
  first_params.Rounds = first_rounds;
  const std::optional<Primitive>& primitive = source.BuiltIn();
  const BuiltInPrimitive* entry = primitive ? OnePassForm(*primitive) : nullptr;
  if (entry != nullptr && collect.bic == nullptr && PairCountingSupports(first_params)) {
    return SweepInPasses(params, sets, *primitive, *entry, first_rounds, last_rounds, counts,
                         observer, collect);
  }
  int64_t index = 0;
  const CollectOptions options =
      WithSweepProgress(collect, RoundCounts(first_rounds, last_rounds), index);
  return Sweep(params, first_rounds, last_rounds, counts, observer,
               [&](const RunSettings& round_params) {
                 index = round_params.Rounds - first_rounds;
                 CollectAvalanche(round_params, sets, source, counts, options);
               });
}

}  // namespace avalanche
