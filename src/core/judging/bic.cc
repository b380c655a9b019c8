/*
 * Turns the joint change counts of output bit pairs into correlations and chi-square figures, and
 * passes these to a verdict. ComputeBic spreads the columns over the worker pool, each result
 * going to its own slot, then folds the slots in column order on the calling thread. The p-values
 * wait until after the fold, because they depend on a class's final sum, worst |r| and number of
 * triples. AddBicTests takes such finished statistics, writes them into both classes of the
 * verdict and has each class concluded again.
 */
#include "core/judging/bic.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "core/common/errors.h"
#include "core/common/worker_pool.h"

namespace avalanche {

double ChangeCorrelation(int64_t n, int64_t a, int64_t b, int64_t ab) {
  // a + b - ab counts the observations with at least one indicator set: n = 10, a = b = 6, ab = 1
  // would need 11 of them.
  if (n < 0 || a < 0 || b < 0 || ab < 0 || a > n || b > n || ab > a || ab > b || a + b - ab > n) {
    throw RangeError();
  }
  // A constant indicator makes a factor of the denominator zero. n = 0 also ends here, since a and
  // b must then be 0.
  if (a == 0 || b == 0 || a == n || b == n) return std::numeric_limits<double>::quiet_NaN();
  // For counts up to 2^31 the numerator's products stay below 2^62, exact in
  // the extended type's 64-bit mantissa, so r keeps double precision even
  // where the numerator is a small difference of large products.
  using Extended = long double;
  const auto en = static_cast<Extended>(n);
  const auto ea = static_cast<Extended>(a);
  const auto eb = static_cast<Extended>(b);
  const Extended numerator = en * static_cast<Extended>(ab) - ea * eb;
  // For n = 10, a = b = 5, ab = 4 the numerator is 40 - 25 = 15 and this is 625, so r = 15 / 25 =
  // 0.6.
  const Extended denominator = ea * (en - ea) * eb * (en - eb);
  return static_cast<double>(numerator / std::sqrt(denominator));
}

// Each trial sits in one distance row, so the rows add up to N; row 0 holds the trials that
// changed nothing and must be included.
int64_t BicPairCount(const AvalancheCounts& counts, int32_t compared_bits, int32_t column) {
  int64_t pairs = 0;
  for (int32_t d = 0; d <= compared_bits; ++d) pairs += counts.DistCounts.At(d, column);
  return pairs;
}

namespace {

// One column's share of a class's statistics.
struct ColumnStatistics {
  int64_t triples = 0;
  int64_t undefined = 0;
  double chi_square = 0;
  double worst_abs_r = 0;  // of the first triple with the largest |r|
  // 0 means no triple yet, as j counts from 1.
  int32_t worst_j = 0;
  int32_t worst_k = 0;
};

ColumnStatistics OfColumn(const AvalancheCounts& counts, const BicCounts& bic, int32_t c,
                          int64_t pairs) {
  ColumnStatistics of;
  ForEachChangeCorrelation(counts, bic, c, c, [&](int32_t, int32_t j, int32_t k, double r) {
    if (std::isnan(r)) {
      ++of.undefined;
      return;
    }
    ++of.triples;
    of.chi_square += static_cast<double>(pairs - 1) * r * r;
    // The strict comparison keeps the first of equals; the test for 0 lets a first triple with r =
    // 0 still leave its position.
    if (std::abs(r) > of.worst_abs_r || of.worst_j == 0) {
      of.worst_abs_r = std::abs(r);
      of.worst_j = j;
      of.worst_k = k;
    }
  });
  return of;
}

}  // namespace

BicStatistics ComputeBic(const RunSettings& params, const AvalancheCounts& counts,
                         const BicCounts& bic) {
  const int32_t n = ComparedBits(params);
  const int32_t columns = params.BlockBits + params.KeyBits;
  if (bic.ComparedBits() != n || bic.Columns() != columns) throw RangeError();
  // Each class has its own number of trials per column (distinct_trials.h).
  const int64_t block_pairs = BicPairCount(counts, n, 1);
  const int64_t key_pairs = BicPairCount(counts, n, params.BlockBits + 1);
  const auto pairs_of = [&](int32_t c) { return c <= params.BlockBits ? block_pairs : key_pairs; };

  // The columns are worked out on every core (a "Serpent(full)" run has 3.1
  // million triples, about 80 ms on one) and put together in column order,
  // so any number of threads gives the same doubles.
  std::vector<ColumnStatistics> parts(static_cast<size_t>(columns));
  // One worker per 2^17 of columns * n^2, about 65,000 triples: 384 columns of 128 bits allow 48,
  // 16 columns of 8 bits give 0, raised to 1.
  const auto workers = static_cast<size_t>(std::clamp<int64_t>(
      std::min<int64_t>(WorkerPool::UsableProcessors(), (int64_t{columns} * n * n) >> 17), 1,
      columns));
  std::vector<std::exception_ptr> failures(workers);
  std::atomic<int32_t> next{0};
  WorkerPool::Shared().Run(workers - 1, [&](size_t w) {
    try {
      // fetch_add hands out each index once, so no two threads write the same slot and parts needs
      // no lock.
      for (int32_t i = next.fetch_add(1); i < columns; i = next.fetch_add(1)) {
        parts[static_cast<size_t>(i)] = OfColumn(counts, bic, i + 1, pairs_of(i + 1));
      }
    } catch (...) {
      failures[w] = std::current_exception();
      // Leaves no column to hand out, so the other workers stop after their current one.
      next.store(columns);
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }

  BicStatistics result;
  for (int32_t c = 1; c <= columns; ++c) {
    const ColumnStatistics& part = parts[static_cast<size_t>(c - 1)];
    BicClassStatistics& of = c <= params.BlockBits ? result.block : result.key;
    of.triples += part.triples;
    of.undefined += part.undefined;
    of.chi_square += part.chi_square;
    // A column without a defined triple must not become the worst one, as its j and k are 0.
    if (part.triples > 0 && (part.worst_abs_r > of.worst_abs_r || of.worst_column == 0)) {
      of.worst_abs_r = part.worst_abs_r;
      of.worst_column = c;
      of.worst_j = part.worst_j;
      of.worst_k = part.worst_k;
    }
  }
  for (const auto& [of, pairs] :
       {std::pair{&result.block, block_pairs}, std::pair{&result.key, key_pairs}}) {
    // Leaves the p-values at their defaults rather than asking for a tail with 0 degrees of
    // freedom.
    if (of->triples == 0) continue;
    of->worst =
        ChiSquareUpperTail(static_cast<double>(pairs - 1) * of->worst_abs_r * of->worst_abs_r, 1);
    of->worst_corrected = AnyOfTrials(of->worst, of->triples);
    of->chi_square_p = ChiSquareUpperTail(of->chi_square, of->triples);
  }
  return result;
}

void AddBicTests(const BicStatistics& statistics, Verdict& verdict) {
  for (const auto& [of, judged] :
       {std::pair{&statistics.block, &verdict.block}, std::pair{&statistics.key, &verdict.key}}) {
    BicOutcome& bic = judged->bic;
    bic = BicOutcome{};
    bic.counted = true;
    bic.triples = of->triples;
    bic.undefined = of->undefined;
    if (of->triples > 0) {
      // The test carries the p-value corrected for the number of triples; the uncorrected one goes
      // to worst_single.
      bic.worst_r = {.made = true, .statistic = of->worst_abs_r, .p = of->worst_corrected};
      bic.chi_square = {.made = true,
                        .statistic = of->chi_square,
                        .degrees_of_freedom = of->triples,
                        .p = of->chi_square_p};
      bic.worst_single = of->worst;
      // Columns run on across both classes: column 9 with first_column 9 is input bit 1 of its
      // class.
      bic.worst_input_bit = of->worst_column - judged->first_column + 1;
      bic.worst_j = of->worst_j;
      bic.worst_k = of->worst_k;
    }
    ConcludeClass(*judged, verdict.alpha);
  }
}

}  // namespace avalanche
