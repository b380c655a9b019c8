// The bit independence criterion from the pair counts of a run: for every
// inverted input bit c and compared output bits j < k, the correlation r of
// the two change indicators ("bit j changed", "bit k changed") over the N
// pairs, (N - 1) r^2 tested against chi-square with one degree of freedom
// (the tails and the correction for many tests are the verdicts'). Given the
// two bits' counts, r of independent bits has variance exactly 1 / (N - 1):
// with N r^2 a sum over a million triples would be 1 % too high at 100 pairs,
// far beyond its spread.
//
// A triple whose marginal count for j or k is 0 or N (a bit that never or
// always changes) has no correlation: it is left out of the worst |r|, of
// the sum and of the number of triples, and counted in `undefined` instead.
// The completeness and strict avalanche figures already show such bits.
#pragma once

#include <cstdint>
#include <vector>

#include "core/counting/avalanche.h"
#include "core/counting/bic_counts.h"
#include "core/counting/run_settings.h"
#include "core/judging/verdict.h"

namespace avalanche {

// The statistics of one class of columns (block bits or key bits).
struct BicClassStatistics {
  int64_t triples = 0;    // (c, j, k) with r defined
  int64_t undefined = 0;  // (c, j, k) left out
  // The triple of the largest |r| (the first in column, j, k order among
  // equals), 1-based as in FlipCounts; all zero when there is no triple.
  double worst_abs_r = 0;
  int32_t worst_column = 0;
  int32_t worst_j = 0;
  int32_t worst_k = 0;
  PValue worst;            // (N - 1) r^2 of the worst triple against chi-square(1)
  PValue worst_corrected;  // the same for the smallest of `triples` p-values
  double chi_square = 0;   // the sum of (N - 1) r^2 over the triples
  PValue chi_square_p;     // against chi-square with `triples` degrees of freedom
};

struct BicStatistics {
  BicClassStatistics block;  // columns 1 .. BlockBits
  BicClassStatistics key;    // columns BlockBits + 1 .. BlockBits + KeyBits
};

// The correlation (phi coefficient) of two indicators over n observations,
// a of them with the first set, b with the second, both with ab; NaN when a
// or b is 0 or n. RangeError unless 0 <= ab <= min(a, b), max(a, b) <= n and
// a + b - ab <= n.
double ChangeCorrelation(int64_t n, int64_t a, int64_t b, int64_t ab);

// The trials N of column `column` (1-based): its sum in DistCounts, for
// compared_bits compared output bits.
int64_t BicPairCount(const AvalancheCounts& counts, int32_t compared_bits, int32_t column);

// Calls visit(c, j, k, r) for every column c = first .. last (1-based) and
// compared output bits j < k, in that order, with r the ChangeCorrelation of
// the two bits' changes over the N pairs (NaN where it has none).
template <class Visit>
void ForEachChangeCorrelation(const AvalancheCounts& counts, const BicCounts& bic, int32_t first,
                              int32_t last, Visit&& visit) {
  const int32_t n = bic.ComparedBits();
  std::vector<int64_t> flips(static_cast<size_t>(n) + 1);
  for (int32_t c = first; c <= last; ++c) {
    const int64_t pairs = BicPairCount(counts, n, c);
    for (int32_t j = 1; j <= n; ++j) flips[static_cast<size_t>(j)] = counts.FlipCounts.At(j, c);
    const auto column = bic.Column(c - 1);
    size_t index = 0;
    for (int32_t j = 1; j <= n; ++j) {
      const int64_t a = flips[static_cast<size_t>(j)];
      for (int32_t k = j + 1; k <= n; ++k, ++index) {
        visit(c, j, k, ChangeCorrelation(pairs, a, flips[static_cast<size_t>(k)], column[index]));
      }
    }
  }
}

// The statistics of bic, counted in the same run as counts (N of a class:
// the trials of its first column in DistCounts, which its other columns
// have as well). RangeError when bic's size does not fit params.
BicStatistics ComputeBic(const RunSettings& params, const AvalancheCounts& counts,
                         const BicCounts& bic);

// Adds the statistics of both classes to verdict as their bit independence
// tests (BicOutcome; a class without a defined triple has them not made) and
// concludes its classes again at verdict.alpha, these tests counted in their
// correction.
void AddBicTests(const BicStatistics& statistics, Verdict& verdict);

}  // namespace avalanche
