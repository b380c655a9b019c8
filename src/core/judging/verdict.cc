#include "core/judging/verdict.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <tuple>

#include <boost/math/distributions/binomial.hpp>

#include "core/common/errors.h"
#include "core/judging/boost_real.h"
#include "core/judging/elementary.h"
#include "core/judging/figures.h"
#include "core/judging/ideal.h"
#include "core/judging/sum_tails.h"

namespace avalanche {
namespace {

using Real = long double;

using Binomial = boost::math::binomial_distribution<BoostReal, BoostDoublePolicy>;

constexpr double kLn10 = 2.302585092994045684;
// Bins with a smaller expectation are pooled into the tails.
constexpr Real kLeastExpectedInBin = 5;

// The test of a figure that rests on the sum of `copies` independent
// summands, observed at `sum`: its z-score as the statistic, its p-value from
// the distribution of the sum; "not made" when the figure cannot vary.
TestOutcome SumTest(const FigureScore& score, const DeviationSummand& summand, int64_t copies,
                    int64_t sum) {
  TestOutcome outcome;
  if (!(score.ideal_sd > 0)) return outcome;
  outcome.made = true;
  outcome.statistic = score.z;
  outcome.p = SumTwoSidedTail(summand, copies, sum);
  return outcome;
}

// The variance of |k| is taken as none below this share of E k^2, where it is
// rounding left of a figure that cannot vary (|2F - N| for N = 1).
constexpr Real kNoSpread = 1e-12L;

// Var|k| = Var k - (E|k| - |E k|)(E|k| + |E k|): the difference stays small
// where E|k| is close to |E k|, so nothing large cancels. Negative rounding
// residue, and anything below kNoSpread of E k^2, counts as no spread.
Real AbsVariance(Real mean_abs, Real mean, Real variance) {
  const Real abs_mean = std::fabs(mean);
  const Real spread = std::max<Real>(0, variance - (mean_abs - abs_mean) * (mean_abs + abs_mean));
  return spread < kNoSpread * (variance + mean * mean) ? 0 : spread;
}

// The spread of |2 F - N| (a cell) and |2 S - N B| (a column) of one class.
struct ClassModel {
  Real q = 0.5L;
  Real cell_mean = 0;  // E(2 F - N)
  Real cell_abs_mean = 0;
  Real cell_abs_variance = 0;
  Real column_abs_mean = 0;
  Real column_abs_variance = 0;
};

ClassModel ModelOf(InputClass input_class, int32_t block_bits, int64_t pairs) {
  const int32_t compared_bits = 8 * (block_bits / 8);
  const auto b = static_cast<Real>(block_bits);
  const auto w = static_cast<Real>(compared_bits);
  const auto n = static_cast<Real>(pairs);
  const Real z = std::ldexp(Real{1}, -block_bits);
  ClassModel model;
  const bool block = input_class == InputClass::kBlockBits;
  model.q = block ? 0.5L / (1 - z) : 0.5L;

  // k = 2 F - N, with E k = N (2q - 1) and Var k = 4 N q (1 - q).
  model.cell_mean = block ? n * z / (1 - z) : 0;
  const Real cell_mean = model.cell_mean;
  const Real cell_variance = 4 * n * model.q * (1 - model.q);
  model.cell_abs_mean = ExpectedAbsTwiceBinomial(pairs, model.q, pairs);
  model.cell_abs_variance = AbsVariance(model.cell_abs_mean, cell_mean, cell_variance);

  // k = 2 S - N B, S the changed compared bits of N trials.
  const int64_t centre = pairs * block_bits;
  Real column_mean = 0;
  Real column_variance = 0;
  if (block) {
    const Real weight_mean = w / 2 / (1 - z);
    const Real weight_variance = w / (4 * (1 - z)) - w * w * z / (4 * (1 - z) * (1 - z));
    column_mean = n * (2 * weight_mean - b);
    column_variance = 4 * n * weight_variance;
    // Leaving out the zero word changes E|k| by at most twice the chance of
    // meeting it in N trials times the largest |k|, 6 N^2 B 2^-B. Where that is
    // below rounding, the weights are those of uniform words.
    const Real change_bound = 6 * n * n * b * z;
    model.column_abs_mean =
        change_bound < 1e-16L
            ? ExpectedAbsTwiceBinomial(pairs * compared_bits, 0.5L, centre)
            : ExpectedAbsNonzeroWordWeights(block_bits, compared_bits, pairs, 2, centre);
  } else {
    column_mean = n * (w - b);
    column_variance = n * w;
    model.column_abs_mean = ExpectedAbsTwiceBinomial(pairs * compared_bits, 0.5L, centre);
  }
  model.column_abs_variance = AbsVariance(model.column_abs_mean, column_mean, column_variance);
  return model;
}

// The expected counts of the distance bins 0..W for `trials` trials.
std::vector<Real> ExpectedDistances(InputClass input_class, int32_t block_bits, Real trials) {
  const int32_t compared_bits = 8 * (block_bits / 8);
  const Binomial weights(compared_bits, 0.5);
  std::vector<Real> expected(static_cast<size_t>(compared_bits) + 1);
  for (int32_t d = 0; d <= compared_bits; ++d) {
    expected[static_cast<size_t>(d)] = static_cast<Real>(boost::math::pdf(weights, d));
  }
  if (input_class == InputClass::kBlockBits) {
    // Leaving out the zero word: P(d) = (Binomial(W, 1/2) at d - [d = 0] z) / (1 - z).
    const Real z = std::ldexp(Real{1}, -block_bits);
    expected[0] = std::max<Real>(0, expected[0] - z);
    for (Real& e : expected) e /= 1 - z;
  }
  for (Real& e : expected) e *= trials;
  return expected;
}

// Chi-square of observed against expected over 0..W, the bins below
// kLeastExpectedInBin pooled into the tails.
TestOutcome DistanceTest(const std::vector<int64_t>& observed, const std::vector<Real>& expected) {
  const size_t size = expected.size();
  // The lower pool: the leading bins below the limit, then more until the
  // pool reaches it. The upper pool likewise from the top, not into the lower.
  size_t low_end = 0;
  Real low = 0;
  while (low_end < size && expected[low_end] < kLeastExpectedInBin) low += expected[low_end++];
  while (low_end < size && low < kLeastExpectedInBin) low += expected[low_end++];
  size_t high_start = size;
  Real high = 0;
  while (high_start > low_end && expected[high_start - 1] < kLeastExpectedInBin) {
    high += expected[--high_start];
  }
  while (high_start > low_end && high < kLeastExpectedInBin) high += expected[--high_start];

  struct Bin {
    Real expected = 0;
    int64_t observed = 0;
  };
  std::vector<Bin> bins;
  const auto add_range = [&](size_t first, size_t end) {
    Bin bin;
    for (size_t d = first; d < end; ++d) {
      bin.expected += expected[d];
      bin.observed += observed[d];
    }
    bins.push_back(bin);
  };
  if (low_end > 0) add_range(0, low_end);
  for (size_t d = low_end; d < high_start; ++d) add_range(d, d + 1);
  if (high_start < size) {
    if (high < kLeastExpectedInBin && !bins.empty()) {
      // Too little left above the lower pool for a bin of its own.
      Bin& last = bins.back();
      for (size_t d = high_start; d < size; ++d) {
        last.expected += expected[d];
        last.observed += observed[d];
      }
    } else {
      add_range(high_start, size);
    }
  }

  TestOutcome outcome;
  if (bins.size() < 2) return outcome;
  Real sum = 0;
  for (const Bin& bin : bins) {
    const Real difference = static_cast<Real>(bin.observed) - bin.expected;
    sum += difference * difference / bin.expected;
  }
  outcome.made = true;
  outcome.statistic = static_cast<double>(sum);
  outcome.degrees_of_freedom = static_cast<int64_t>(bins.size()) - 1;
  outcome.p = ChiSquareUpperTail(outcome.statistic, outcome.degrees_of_freedom);
  return outcome;
}

// What a class's cells and columns add up to.
struct ClassSums {
  Real chi_square = 0;             // sum of (F - N q)^2
  int64_t cell_deviation = 0;      // sum of |2 F - N| over rows 1..W
  int64_t column_deviation = 0;    // sum of |2 S - N B|
  std::vector<int64_t> distances;  // summed distance counts, 0..W
  WorstCell worst;
};

// A largest or smallest count and the first cell in column order holding it.
struct Extreme {
  int32_t count = 0;
  int32_t row = 0;
  int32_t column = std::numeric_limits<int32_t>::max();
};

// cell_mean is E(2 F - N) = N (2 q - 1), passed on its own because 2 q - 1 is
// below rounding of q for wide blocks.
ClassSums SumClass(const AvalancheCounts& counts, int32_t block_bits, int32_t first_column,
                   int32_t columns, int64_t pairs, Real q, Real cell_mean) {
  const int32_t compared_bits = 8 * (block_bits / 8);
  const auto first = static_cast<size_t>(first_column - 1);
  const auto width = static_cast<size_t>(columns);
  ClassSums sums;
  // Row by row, as the matrix keeps them, in whole numbers s = 2 F - N, of
  // which F - N q = (s - cell_mean) / 2.
  Real squares = 0;
  int64_t sum = 0;
  Extreme high{std::numeric_limits<int32_t>::min()};
  Extreme low{std::numeric_limits<int32_t>::max()};
  for (int32_t r = 1; r <= compared_bits; ++r) {
    const auto row = counts.FlipCounts.Row(r).subspan(first, width);
    for (size_t i = 0; i < width; ++i) {
      const int32_t f = row[i];
      const int64_t doubled = 2 * int64_t{f} - pairs;
      squares += static_cast<Real>(doubled) * static_cast<Real>(doubled);
      sum += doubled;
      sums.cell_deviation += std::abs(doubled);
      const auto column = static_cast<int32_t>(first + i + 1);
      if (f > high.count || (f == high.count && column < high.column)) high = {f, r, column};
      if (f < low.count || (f == low.count && column < low.column)) low = {f, r, column};
    }
  }
  const auto cells = static_cast<Real>(int64_t{compared_bits} * columns);
  sums.chi_square =
      (squares - 2 * cell_mean * static_cast<Real>(sum) + cells * cell_mean * cell_mean) / 4;
  // The farther of the two extremes; at equal distance the first in column order.
  const Real mean = static_cast<Real>(pairs) * q;
  const Real above = static_cast<Real>(high.count) - mean;
  const Real below = mean - static_cast<Real>(low.count);
  const bool take_high =
      above > below || (above == below && (high.column < low.column ||
                                           (high.column == low.column && high.row < low.row)));
  const Extreme& worst = take_high ? high : low;
  sums.worst.row = worst.row;
  sums.worst.column = worst.column;
  sums.worst.count = worst.count;

  sums.distances.assign(static_cast<size_t>(compared_bits) + 1, 0);
  std::vector<int64_t> changed(width, 0);
  for (int32_t d = 0; d <= compared_bits; ++d) {
    const auto row = counts.DistCounts.Row(d).subspan(first, width);
    for (size_t i = 0; i < width; ++i) {
      sums.distances[static_cast<size_t>(d)] += row[i];
      changed[i] += int64_t{d} * row[i];
    }
  }
  for (const int64_t s : changed) sums.column_deviation += std::abs(2 * s - pairs * block_bits);
  return sums;
}

ClassVerdict JudgeClass(InputClass input_class, const RunSettings& params,
                        const AvalancheCounts& counts, int64_t pairs, double alpha) {
  const int32_t block_bits = params.BlockBits;
  const int32_t compared_bits = 8 * (block_bits / 8);
  ClassVerdict verdict;
  verdict.input_class = input_class;
  verdict.trials = pairs;
  const bool block = input_class == InputClass::kBlockBits;
  verdict.first_column = block ? 1 : block_bits + 1;
  verdict.columns = block ? block_bits : params.KeyBits;
  verdict.cells = int64_t{compared_bits} * verdict.columns;

  const ClassModel model = ModelOf(input_class, block_bits, pairs);
  const ClassSums sums = SumClass(counts, block_bits, verdict.first_column, verdict.columns, pairs,
                                  model.q, model.cell_mean);
  const auto n = static_cast<Real>(pairs);
  const auto b = static_cast<Real>(block_bits);
  const auto w = static_cast<Real>(compared_bits);
  const auto m = static_cast<Real>(verdict.columns);

  TestOutcome& sac = verdict.tests[static_cast<size_t>(VerdictTest::kSacChiSquare)];
  sac.made = true;
  sac.statistic = static_cast<double>(sums.chi_square / (n * model.q * (1 - model.q)));
  sac.degrees_of_freedom = verdict.cells;
  sac.p = ChiSquareUpperTail(sac.statistic, sac.degrees_of_freedom);

  verdict.worst_cell = sums.worst;
  verdict.worst_cell.expected = static_cast<double>(n * model.q);
  verdict.worst_cell.single =
      BinomialTwoSidedTail(pairs, static_cast<double>(model.q), sums.worst.count);
  TestOutcome& worst = verdict.tests[static_cast<size_t>(VerdictTest::kWorstCell)];
  worst.made = true;
  worst.statistic = sums.worst.count;
  worst.p = AnyOfTrials(verdict.worst_cell.single, verdict.cells);

  verdict.tests[static_cast<size_t>(VerdictTest::kDistanceChiSquare)] =
      DistanceTest(sums.distances, ExpectedDistances(input_class, block_bits, n * m));

  // T3 = 1 - sum |2 S - N B| / (N M B), T4 = 1 - (sum |2 F - N| / N + M (B - W)) / (M B).
  verdict.t3.figure =
      static_cast<double>(1 - static_cast<Real>(sums.column_deviation) / (n * m * b));
  verdict.t3.ideal = static_cast<double>(1 - model.column_abs_mean / (n * b));
  verdict.t3.ideal_sd = static_cast<double>(std::sqrt(model.column_abs_variance / m) / (n * b));
  verdict.t4.figure =
      static_cast<double>(1 - (static_cast<Real>(sums.cell_deviation) / n + m * (b - w)) / (m * b));
  verdict.t4.ideal = static_cast<double>(1 - (w * model.cell_abs_mean / n + (b - w)) / b);
  verdict.t4.ideal_sd = static_cast<double>(std::sqrt(w * model.cell_abs_variance / m) / (n * b));
  for (FigureScore* score : {&verdict.t3, &verdict.t4}) {
    if (score->ideal_sd > 0) score->z = (score->figure - score->ideal) / score->ideal_sd;
  }
  // The p-values from the distributions of the sums behind the figures:
  // T3's of |2 S - N B| over the columns, T4's of |2 F - N| over the cells.
  const DeviationSummand column =
      block ? DeviationSummand::NonzeroWordWeights(block_bits, compared_bits, pairs,
                                                   pairs * block_bits)
            : DeviationSummand::Binomial(pairs * compared_bits, 0.5, pairs * block_bits);
  verdict.tests[static_cast<size_t>(VerdictTest::kT3)] =
      SumTest(verdict.t3, column, verdict.columns, sums.column_deviation);
  verdict.tests[static_cast<size_t>(VerdictTest::kT4)] =
      SumTest(verdict.t4, DeviationSummand::Binomial(pairs, static_cast<double>(model.q), pairs),
              verdict.cells, sums.cell_deviation);

  ConcludeClass(verdict, alpha);
  return verdict;
}

// The score of the run's figure against its ideal value: the two classes'
// spreads weighted by their numbers of columns. (Their expectations weighted
// so give the ideal value too, but rounded twice, at times a last digit
// off.)
// The standard deviations of a class's T3 and T4 under the model, with
// `pairs` trials in each of its `columns` columns.
std::pair<double, double> ClassSpread(InputClass input_class, int32_t block_bits, int32_t columns,
                                      int64_t pairs) {
  const ClassModel model = ModelOf(input_class, block_bits, pairs);
  const auto n = static_cast<Real>(pairs);
  const auto b = static_cast<Real>(block_bits);
  const auto w = static_cast<Real>(8 * (block_bits / 8));
  const auto m = static_cast<Real>(columns);
  return {static_cast<double>(std::sqrt(model.column_abs_variance / m) / (n * b)),
          static_cast<double>(std::sqrt(w * model.cell_abs_variance / m) / (n * b))};
}

// T3 (t3) or T4 of all columns of a run with `pairs` pairs, against its
// spread under the model, the two classes being independent.
FigureScore Combined(const RunSettings& params, int64_t pairs, bool t3, double figure,
                     double ideal) {
  const auto [block_t3, block_t4] =
      ClassSpread(InputClass::kBlockBits, params.BlockBits, params.BlockBits, pairs);
  const auto [key_t3, key_t4] =
      ClassSpread(InputClass::kKeyBits, params.BlockBits, params.KeyBits, pairs);
  const auto mx = static_cast<Real>(params.BlockBits);
  const auto my = static_cast<Real>(params.KeyBits);
  const Real m = mx + my;
  FigureScore score;
  score.figure = figure;
  score.ideal = ideal;
  const Real sx = mx * (t3 ? block_t3 : block_t4);
  const Real sy = my * (t3 ? key_t3 : key_t4);
  score.ideal_sd = static_cast<double>(std::sqrt(sx * sx + sy * sy) / m);
  if (score.ideal_sd > 0) score.z = (score.figure - score.ideal) / score.ideal_sd;
  return score;
}

// JudgeRun, with ideal worked out here when it is null, and judged null when
// every trial of counts is judged.
Verdict Judge(const RunSettings& params, const AvalancheCounts& counts, const Figures& figures,
              const Figures* ideal, const JudgedTrials* judged, double alpha) {
  if (params.BlockBits < 8 || params.BlockBits > CounterMatrix::kLastRow || params.KeyBits < 8 ||
      params.KeyBits > CounterMatrix::kLastRow || !(alpha > 0 && alpha <= 1)) {
    throw RangeError();
  }
  Verdict verdict;
  verdict.rounds = params.Rounds;
  verdict.pairs = PairCount(params);
  if (verdict.pairs < 1) throw RangeError();
  verdict.alpha = alpha;
  const JudgedTrials every{.counts = &counts,
                           .block_trials = verdict.pairs,
                           .key_trials = verdict.pairs,
                           .distinct_block_trials = verdict.pairs * params.BlockBits,
                           .distinct_key_trials = verdict.pairs * params.KeyBits,
                           .keys = params.KeyCount};
  const JudgedTrials& taken = judged != nullptr ? *judged : every;
  if (taken.block_trials < 1 || taken.key_trials < 1) throw RangeError();
  verdict.keys = taken.keys;
  verdict.block =
      JudgeClass(InputClass::kBlockBits, params, *taken.counts, taken.block_trials, alpha);
  verdict.key = JudgeClass(InputClass::kKeyBits, params, *taken.counts, taken.key_trials, alpha);
  verdict.block.distinct_trials = taken.distinct_block_trials;
  verdict.key.distinct_trials = taken.distinct_key_trials;
  const Figures ideal_figures =
      ideal != nullptr ? *ideal : IdealFigures(params.BlockBits, params.KeyBits, verdict.pairs);
  // The whole run's figures rest on all its pairs, the repeated ones too.
  verdict.t3 = Combined(params, verdict.pairs, true, figures.T3, ideal_figures.T3);
  verdict.t4 = Combined(params, verdict.pairs, false, figures.T4, ideal_figures.T4);
  return verdict;
}

}  // namespace

void ConcludeClass(ClassVerdict& verdict, double alpha) {
  verdict.tests_made = 0;
  double smallest = 0;
  const auto take = [&](const TestOutcome& test) {
    if (!test.made) return;
    ++verdict.tests_made;
    smallest = std::min(smallest, test.p.log10);
  };
  for (const TestOutcome& test : verdict.tests) take(test);
  // Bonferroni in log space, so that it holds below the double range too.
  verdict.p = PValue::FromLog(std::min(
      0.0, (smallest + elementary::Log10(static_cast<double>(verdict.tests_made))) * kLn10));
  verdict.distinguishable =
      verdict.p.below_range ? verdict.p.log10 < elementary::Log10(alpha) : verdict.p.value < alpha;
}

Verdict JudgeRun(const RunSettings& params, const AvalancheCounts& counts, double alpha) {
  return JudgeRun(params, counts, ComputeFigures(params, counts), alpha);
}

Verdict JudgeRun(const RunSettings& params, const AvalancheCounts& counts, const Figures& figures,
                 double alpha) {
  return Judge(params, counts, figures, nullptr, nullptr, alpha);
}

Verdict JudgeRun(const RunSettings& params, const AvalancheCounts& counts, const Figures& figures,
                 const Figures& ideal, double alpha) {
  return Judge(params, counts, figures, &ideal, nullptr, alpha);
}

Verdict JudgeRun(const RunSettings& params, const JudgedTrials& judged, const Figures& figures,
                 const Figures& ideal, double alpha) {
  return Judge(params, *judged.counts, figures, &ideal, &judged, alpha);
}

}  // namespace avalanche
