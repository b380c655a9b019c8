#include "core/judging/sweep.h"

#include <algorithm>

#include "core/common/errors.h"
#include "core/counting/pair_counting.h"
#include "core/primitives/primitive_table.h"

namespace avalanche {
namespace {

using CountOneRoundCount = std::function<void(const TestParams& round_params)>;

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
std::vector<SweepRow> Sweep(const TestParams& params, int32_t first_rounds, int32_t last_rounds,
                            const AvalancheCounts& counts, const SweepObserver& observer,
                            const CountOneRoundCount& collect_round) {
  std::vector<SweepRow> rows;
  rows.reserve(static_cast<size_t>(RoundCounts(first_rounds, last_rounds)));
  TestParams round_params = params;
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
  const BuiltInPrimitive& entry = BuiltInPrimitiveOf(primitive);
  return entry.make_rounds_counter != nullptr ? &entry : nullptr;
}

// Every round count of the range from one pass over the pairs: the counts of
// the counts that give outputs of their own, and for those past
// same_output_from the counts of that one.
std::vector<SweepRow> SweepInOnePass(const TestParams& params, const InputSets& sets,
                                     Primitive primitive, const BuiltInPrimitive& entry,
                                     int32_t first_rounds, int32_t last_rounds,
                                     AvalancheCounts& counts, const SweepObserver& observer,
                                     const CollectOptions& collect) {
  const int32_t counted_last = std::min(last_rounds, entry.same_output_from);
  const int32_t counted_first = std::min(first_rounds, counted_last);
  const int32_t row_count = RoundCounts(first_rounds, last_rounds);
  TestParams round_params = params;
  round_params.Rounds = counted_last;
  const Isa isa = collect.use_simd ? BestIsa() : Isa::kPortable;
  CollectOptions options = collect;
  if (collect.progress) {
    options.progress = [&collect, row_count](int64_t done, int64_t total) {
      collect.progress(done * row_count, total * row_count);
    };
  }
  std::vector<SweepRow> rows;
  rows.reserve(static_cast<size_t>(row_count));
  const auto at_count = [&](int32_t i) {
    const int32_t counted = counted_first + i;
    const int32_t row_last = counted == counted_last ? last_rounds : counted;
    for (int32_t rounds = std::max(counted, first_rounds); rounds <= row_last; ++rounds) {
      round_params.Rounds = rounds;
      rows.push_back({rounds, ComputeFigures(round_params, counts)});
      if (observer) observer(rows.back(), counts);
    }
  };
  if (counted_first == counted_last) {
    // One counting, with the primitive's own counter, which is the faster.
    CollectAvalanche(round_params, sets, primitive, counts, options);
    at_count(0);
  } else {
    CollectAvalancheRounds(
        round_params, sets, RoundCounts(counted_first, counted_last),
        [&] { return entry.make_rounds_counter(round_params, isa, counted_first, counted_last); },
        counts, options, at_count);
  }
  return rows;
}

}  // namespace

std::vector<SweepRow> SweepRounds(const TestParams& params, const InputSets& sets,
                                  Primitive primitive, int32_t first_rounds, int32_t last_rounds,
                                  AvalancheCounts& counts, const SweepObserver& observer,
                                  const CollectOptions& collect) {
  CheckRange(first_rounds, last_rounds);
  TestParams first_params = params;
  first_params.Rounds = first_rounds;
  const BuiltInPrimitive* entry = OnePassForm(primitive);
  if (entry != nullptr && collect.bic == nullptr && PairCountingSupports(first_params)) {
    return SweepInOnePass(params, sets, primitive, *entry, first_rounds, last_rounds, counts,
                          observer, collect);
  }
  int64_t index = 0;
  const CollectOptions options =
      WithSweepProgress(collect, RoundCounts(first_rounds, last_rounds), index);
  return Sweep(params, first_rounds, last_rounds, counts, observer,
               [&](const TestParams& round_params) {
                 index = round_params.Rounds - first_rounds;
                 CollectAvalanche(round_params, sets, primitive, counts, options);
               });
}

std::vector<SweepRow> SweepRounds(const TestParams& params, const InputSets& sets,
                                  const PairCounterFactory& make_counter, int32_t first_rounds,
                                  int32_t last_rounds, AvalancheCounts& counts,
                                  const SweepObserver& observer, const CollectOptions& collect) {
  CheckRange(first_rounds, last_rounds);
  int64_t index = 0;
  const CollectOptions options =
      WithSweepProgress(collect, RoundCounts(first_rounds, last_rounds), index);
  return Sweep(params, first_rounds, last_rounds, counts, observer,
               [&](const TestParams& round_params) {
                 index = round_params.Rounds - first_rounds;
                 CollectAvalanche(round_params, sets, make_counter, counts, options);
               });
}

}  // namespace avalanche
