/*
 * Measures how strongly two output bits tend to change together when one input bit is inverted.
 * ForEachChangeCorrelation turns the counts into one correlation per input column and pair of
 * output bits. ComputeBic folds these into a worst value and a chi-square sum, kept apart for
 * block and key columns, and AddBicTests copies the results into a verdict. Columns are numbered
 * from 1, block bits before key bits.
 */
#include "core/measure/bic.h"

#include <cmath>
#include <limits>
#include <utility>

#include "core/common/errors.h"

namespace avalanche {

// With n = 4 and a = b = ab = 2 the numerator is 4 * 2 - 2 * 2 = 4 and the root of 2 * 2 * 2 * 2
// is 4, so r = 1. Counts that no set of n pairs could produce throw.
double ChangeCorrelation(int64_t n, int64_t a, int64_t b, int64_t ab) {
  if (n < 0 || a < 0 || b < 0 || ab < 0 || a > n || b > n || ab > a || ab > b || a + b - ab > n) {
    throw RangeError();
  }
  // A bit that flipped in no pair or in all of them has zero variance, so the division would be by
  // zero.
  if (a == 0 || b == 0 || a == n || b == n) return std::numeric_limits<double>::quiet_NaN();
  // For counts up to 2^31 the numerator's products stay below 2^62, exact in
  // the extended type's 64-bit mantissa, so r keeps double precision even
  // where the numerator is a small difference of large products.
  using Extended = long double;
  const auto en = static_cast<Extended>(n);
  const auto ea = static_cast<Extended>(a);
  const auto eb = static_cast<Extended>(b);
  const Extended numerator = en * static_cast<Extended>(ab) - ea * eb;
  const Extended denominator = ea * (en - ea) * eb * (en - eb);
  return static_cast<double>(numerator / std::sqrt(denominator));
}

// Column 1 stands for all columns here; the sum is the pair count as long as each pair adds one
// entry to that column's distances.
int64_t BicPairCount(const AvalancheCounts& counts, int32_t compared_bits) {
  int64_t pairs = 0;
  for (int32_t d = 0; d <= compared_bits; ++d) pairs += counts.DistCounts.At(d, 1);
  return pairs;
}

void ForEachChangeCorrelation(
    const AvalancheCounts& counts, const BicCounts& bic, int32_t first, int32_t last,
    const std::function<void(int32_t c, int32_t j, int32_t k, double r)>& visit) {
  const int32_t n = bic.ComparedBits();
  const int64_t pairs = BicPairCount(counts, n);
  for (int32_t c = first; c <= last; ++c) {
    const auto column = bic.Column(c - 1);
    size_t index = 0;
    for (int32_t j = 1; j <= n; ++j) {
      const int64_t a = counts.FlipCounts.At(j, c);
      // index runs through (1,2), (1,3) .. (2,3) .., so the joint counts in a column must be
      // stored in that same order.
      for (int32_t k = j + 1; k <= n; ++k, ++index) {
        visit(c, j, k, ChangeCorrelation(pairs, a, counts.FlipCounts.At(k, c), column[index]));
      }
    }
  }
}

BicStatistics ComputeBic(const TestParams& params, const AvalancheCounts& counts,
                         const BicCounts& bic) {
  // Only whole output bytes are compared: 12 block bits give n = 8.
  const int32_t n = 8 * (params.BlockBits / 8);
  const int32_t columns = params.BlockBits + params.KeyBits;
  if (bic.ComparedBits() != n || bic.Columns() != columns) throw RangeError();
  const int64_t pairs = BicPairCount(counts, n);

  BicStatistics result;
  ForEachChangeCorrelation(counts, bic, 1, columns, [&](int32_t c, int32_t j, int32_t k, double r) {
    BicClassStatistics& of = c <= params.BlockBits ? result.block : result.key;
    if (std::isnan(r)) {
      ++of.undefined;
      return;
    }
    ++of.triples;
    of.chi_square += static_cast<double>(pairs - 1) * r * r;
    // The test for column 0 lets the first defined triple in even when its r is 0; ties keep the
    // earliest triple.
    if (std::abs(r) > of.worst_abs_r || of.worst_column == 0) {
      of.worst_abs_r = std::abs(r);
      of.worst_column = c;
      of.worst_j = j;
      of.worst_k = k;
    }
  });
  for (BicClassStatistics* of : {&result.block, &result.key}) {
    if (of->triples == 0) continue;
    of->worst =
        ChiSquareUpperTail(static_cast<double>(pairs - 1) * of->worst_abs_r * of->worst_abs_r, 1);
    // The worst r was picked as the largest of many, so its single-test p has to be corrected by
    // the number of triples.
    of->worst_corrected = AnyOfTrials(of->worst, of->triples);
    of->chi_square_p = ChiSquareUpperTail(of->chi_square, of->triples);
  }
  return result;
}

void AddBicTests(const BicStatistics& statistics, Verdict& verdict) {
  for (const auto& [of, judged] :
       {std::pair{&statistics.block, &verdict.block}, std::pair{&statistics.key, &verdict.key}}) {
    BicOutcome& bic = judged->bic;
    // Resetting first keeps values of an earlier call from surviving when this class has no
    // defined triple.
    bic = BicOutcome{};
    bic.counted = true;
    bic.triples = of->triples;
    bic.undefined = of->undefined;
    if (of->triples > 0) {
      bic.worst_r = {.made = true, .statistic = of->worst_abs_r, .p = of->worst_corrected};
      bic.chi_square = {.made = true,
                        .statistic = of->chi_square,
                        .degrees_of_freedom = of->triples,
                        .p = of->chi_square_p};
      bic.worst_single = of->worst;
      // Turns the overall column into a bit number within the class: column 67 with first_column
      // 65 is input bit 3.
      bic.worst_input_bit = of->worst_column - judged->first_column + 1;
      bic.worst_j = of->worst_j;
      bic.worst_k = of->worst_k;
    }
    ConcludeClass(*judged, verdict.alpha);
  }
}

}  // namespace avalanche
