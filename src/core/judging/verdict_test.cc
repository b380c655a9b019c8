#include "core/judging/verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/common/errors.h"
#include "core/common/random.h"
#include "core/counting/avalanche.h"
#include "core/counting/input_sets.h"
#include "core/counting/run_settings.h"
#include "core/judging/figures.h"
#include "core/judging/ideal.h"
#include "core/primitives/encrypt_block.h"
#include "core/primitives/skipjack2/skipjack2.h"
#include "core/testing/uniformity.h"
#include "core/text/verdict_lines.h"

namespace avalanche {
namespace {

using Real = long double;
using Pmf = std::vector<Real>;  // probabilities of 0, 1, 2, ...

constexpr Real kLn10 = 2.302585092994045684017991454684364208L;

Pmf BinomialPmf(int64_t n, Real q) {
  Pmf pmf(static_cast<size_t>(n) + 1);
  pmf[0] = std::pow(1 - q, static_cast<Real>(n));
  for (int64_t k = 0; k < n; ++k) {
    pmf[static_cast<size_t>(k) + 1] = pmf[static_cast<size_t>(k)] * static_cast<Real>(n - k) /
                                      static_cast<Real>(k + 1) * q / (1 - q);
  }
  return pmf;
}

Pmf Convolve(const Pmf& x, const Pmf& y) {
  Pmf result(x.size() + y.size() - 1, 0);
  for (size_t i = 0; i < x.size(); ++i) {
    for (size_t j = 0; j < y.size(); ++j) result[i + j] += x[i] * y[j];
  }
  return result;
}

// The changed compared bits of one trial of an ideal cipher, by counting
// words: the weight of the first `compared` bits of a uniform nonzero word of
// `word_bits` bits (block bit) or of any word (key bit).
Pmf TrialWeight(bool block, int word_bits, int compared) {
  const Real words = std::ldexp(Real{1}, word_bits);
  const Real per_pattern = std::ldexp(Real{1}, word_bits - compared);
  Pmf pmf(static_cast<size_t>(compared) + 1, 0);
  Real choose = 1;
  for (int d = 0; d <= compared; ++d) {
    pmf[static_cast<size_t>(d)] = block ? (choose * per_pattern - (d == 0 ? 1 : 0)) / (words - 1)
                                        : choose * per_pattern / words;
    choose = choose * (compared - d) / (d + 1);
  }
  return pmf;
}

// log min(1, 2 min(P(sum <= observed), P(sum >= observed))) for the sum of
// `copies` independent values with law pmf (by value, from 0), by direct
// convolution in long double, each power scaled to its peak and what falls
// below e^-drop of it dropped on the way; worked out again with a deeper drop
// while the tail is not far above it. At an end of the support, where that
// leaves nothing, P(every copy at that end) itself.
Real DirectLogSumTwoSided(const Pmf& pmf, int64_t copies, int64_t observed, Real drop = 60) {
  size_t low = 0;
  while (pmf[low] == 0) ++low;
  size_t high = pmf.size() - 1;
  while (pmf[high] == 0) --high;
  const auto n = static_cast<Real>(copies);
  if (observed == copies * static_cast<int64_t>(high) && low != high) {
    return std::min<Real>(0, std::log(Real{2}) + n * std::log(pmf[high]));
  }
  if (observed == copies * static_cast<int64_t>(low) && low != high) {
    return std::min<Real>(0, std::log(Real{2}) + n * std::log(pmf[low]));
  }
  struct Scaled {
    int64_t first = 0;  // the value of values[0]
    Pmf values;
    Real log_scale = 0;
  };
  const auto scaled = [drop](int64_t first, Pmf values, Real log_scale) {
    const Real top = *std::max_element(values.begin(), values.end());
    for (Real& v : values) v = v / top < std::exp(-drop) ? 0 : v / top;
    const auto lead = std::find_if(values.begin(), values.end(), [](Real v) { return v > 0; });
    first += lead - values.begin();
    values.erase(values.begin(), lead);
    while (values.back() == 0) values.pop_back();
    return Scaled{first, values, log_scale + std::log(top)};
  };
  const auto sum = [&](const Scaled& x, const Scaled& y) {
    return scaled(x.first + y.first, Convolve(x.values, y.values), x.log_scale + y.log_scale);
  };
  Scaled power = scaled(0, pmf, 0);
  Scaled result{0, {1}, 0};
  for (int64_t c = copies; c > 0; c >>= 1) {
    if ((c & 1) != 0) result = sum(result, power);
    if (c > 1) power = sum(power, power);
  }
  Real lower = 0;
  Real upper = 0;
  for (size_t i = 0; i < result.values.size(); ++i) {
    const int64_t v = result.first + static_cast<int64_t>(i);
    if (v <= observed) lower += result.values[i];
    if (v >= observed) upper += result.values[i];
  }
  const Real tail = std::log(std::min(lower, upper));  // relative to the peak
  if (!(tail > 40 - drop)) return DirectLogSumTwoSided(pmf, copies, observed, 2 * drop - tail);
  return std::min<Real>(0, std::log(Real{2}) + result.log_scale + tail);
}

// The law of (|2 k - b| - b mod 2) / 2 over the law of k: |2 k - b| takes
// every other integer only.
Pmf HalvedAbsDeviationPmf(const Pmf& pmf, int64_t b) {
  Pmf result;
  for (size_t k = 0; k < pmf.size(); ++k) {
    const auto x = static_cast<size_t>((std::llabs(2 * static_cast<int64_t>(k) - b) - b % 2) / 2);
    if (result.size() <= x) result.resize(x + 1, 0);
    result[x] += pmf[k];
  }
  return result;
}

// E|a k - b| and E (a k - b)^2 over a distribution of k.
struct AbsMoments {
  Real mean_abs = 0;
  Real second = 0;
  Real AbsVariance() const { return second - mean_abs * mean_abs; }
};
AbsMoments MomentsOf(const Pmf& pmf, int64_t a, int64_t b) {
  AbsMoments moments;
  for (size_t k = 0; k < pmf.size(); ++k) {
    const Real x = static_cast<Real>(a * static_cast<int64_t>(k) - b);
    moments.mean_abs += pmf[k] * std::fabs(x);
    moments.second += pmf[k] * x * x;
  }
  return moments;
}

// Natural log of a sum of terms given by their logs.
Real LogSum(const std::vector<Real>& logs) {
  const Real top = *std::max_element(logs.begin(), logs.end());
  Real sum = 0;
  for (const Real l : logs) sum += std::exp(l - top);
  return top + std::log(sum);
}

// log P(X >= x), X chi-square with dof degrees of freedom, from the finite
// sums of the regularized incomplete gamma function at integer and half
// integer a: Q(m, y) = e^-y sum_{j<m} y^j / j!,
// Q(m + 1/2, y) = erfc(sqrt y) + sum_{j<m} e^-y y^(j+1/2) / Gamma(j + 3/2).
Real DirectLogChiSquareTail(Real x, int64_t dof) {
  const Real y = x / 2;
  std::vector<Real> logs;
  if (dof % 2 == 0) {
    for (int64_t j = 0; j < dof / 2; ++j) {
      logs.push_back(-y + static_cast<Real>(j) * std::log(y) -
                     std::lgamma(static_cast<Real>(j) + 1));
    }
  } else {
    logs.push_back(std::log(std::erfc(std::sqrt(y))));
    for (int64_t j = 0; j < dof / 2; ++j) {
      const Real a = static_cast<Real>(j) + 0.5L;
      logs.push_back(-y + a * std::log(y) - std::lgamma(a + 1));
    }
  }
  return LogSum(logs);
}

// log P(|Z| >= |z|): erfc while long doubles hold it, then its asymptotic
// series, whose error is below the next term (relative 1e-12 from |z| = 60).
Real DirectLogNormalTail(Real z) {
  const Real x = std::fabs(z);
  if (x < 60) return std::log(std::erfc(x / std::sqrt(Real{2})));
  const Real u = 1 / (x * x);
  const Real series = 1 - u + 3 * u * u - 15 * u * u * u + 105 * u * u * u * u;
  constexpr Real kLogTwoPi = 1.837877066409345483560659472811235279L;
  return std::log(Real{2}) - x * x / 2 - std::log(x) - kLogTwoPi / 2 + std::log(series);
}

// P(|X - n q| >= |count - n q|) by summing the distribution.
Real DirectBinomialTail(int64_t n, Real q, int64_t count) {
  const Pmf pmf = BinomialPmf(n, q);
  const Real mean = static_cast<Real>(n) * q;
  const Real distance = std::fabs(static_cast<Real>(count) - mean);
  Real p = 0;
  for (size_t k = 0; k < pmf.size(); ++k) {
    if (std::fabs(static_cast<Real>(k) - mean) >= distance - 1e-9L) p += pmf[k];
  }
  return std::min<Real>(p, 1);
}

// Checks a p-value against its natural log: to 1e-9 relative where it is a
// number, and as an upper bound within `bound_slack` in log10 below the range.
void ExpectPValue(const PValue& p, Real direct_log, double bound_slack, const std::string& what) {
  SCOPED_TRACE(what);
  const auto direct_log10 = static_cast<double>(direct_log / kLn10);
  if (direct_log10 > -299) {
    ASSERT_FALSE(p.below_range);
    EXPECT_NEAR(p.value, std::exp(static_cast<double>(direct_log)),
                1e-9 * std::exp(static_cast<double>(direct_log)));
    EXPECT_NEAR(p.log10, direct_log10, 1e-9);
  } else {
    ASSERT_TRUE(p.below_range);
    EXPECT_EQ(p.value, kSmallestPValue);
    EXPECT_GE(p.log10, direct_log10 - 1e-9 * std::fabs(direct_log10));
    EXPECT_LE(p.log10, direct_log10 + bound_slack);
  }
}

TEST(TailTest, ChiSquareEqualsTheFiniteSums) {
  struct Case {
    double x;
    int64_t dof;
    double bound_slack;  // log10 of the bound's factor, where it is used
  };
  const Case cases[] = {
      {0, 1, 0},          {3.841458820694124, 1, 0}, {10, 4, 0},          {50, 7, 0},
      {300, 64, 0},       {1.5, 262144, 0},          {263000, 262144, 0}, {2000, 2, 1e-12},
      {128000, 64, 1e-3}, {5000, 9, 1e-2},
  };
  for (const Case& c : cases) {
    ExpectPValue(ChiSquareUpperTail(c.x, c.dof), c.x == 0 ? 0 : DirectLogChiSquareTail(c.x, c.dof),
                 c.bound_slack, "x = " + std::to_string(c.x) + ", dof = " + std::to_string(c.dof));
  }
}

TEST(TailTest, BinomialEqualsTheSumOverTheDistribution) {
  struct Case {
    int64_t n;
    Real q;
    int64_t count;
    double bound_slack;
  };
  const Real block8 = 128.0L / 255;  // a block bit of 8 bits
  const Case cases[] = {
      {10, 0.5L, 2, 0},         {10, 0.5L, 5, 0},           {10, 0.5L, 10, 0},
      {100, block8, 40, 0},     {100, block8, 62, 0},       {100, block8, 50, 0},
      {1, 0.5L, 0, 0},          {2000, 0.5L, 0, 1e-12},     {2000, 0.5L, 1, 1e-3},
      {2000, 0.5L, 1990, 1e-2}, {3000, block8, 2900, 1e-2},
  };
  for (const Case& c : cases) {
    ExpectPValue(BinomialTwoSidedTail(c.n, static_cast<double>(c.q), c.count),
                 std::log(DirectBinomialTail(c.n, c.q, c.count)), c.bound_slack,
                 "n = " + std::to_string(c.n) + ", count = " + std::to_string(c.count));
  }
}

TEST(TailTest, NormalEqualsErfc) {
  for (const double z : {0.0, 1.959963984540054, -3.0, 8.0, -38.0, 40.0, 600.0}) {
    ExpectPValue(NormalTwoSidedTail(z), DirectLogNormalTail(z), 1e-3, "z = " + std::to_string(z));
  }
}

TEST(TailTest, AnyOfTrialsKeepsTinyPValues) {
  struct Case {
    double log10_p;
    int64_t trials;
    Real direct_log10;
  };
  const Case cases[] = {
      {-2, 256, std::log10(1 - std::pow(0.99L, 256))},
      {-20, 1000, -17 + std::log10(1 - 999e-20L / 2)},  // 1 - (1 - p)^n would give 0
      {-400, 1000, -397},
      {0, 5, 0},
  };
  for (const Case& c : cases) {
    const PValue p = PValue::FromLog(c.log10_p * static_cast<double>(kLn10));
    ExpectPValue(AnyOfTrials(p, c.trials), c.direct_log10 * kLn10, 1e-12,
                 "log10 p = " + std::to_string(c.log10_p));
  }
}

TEST(TailTest, RejectsMeaninglessArguments) {
  EXPECT_THROW(ChiSquareUpperTail(-1, 3), RangeError);
  EXPECT_THROW(ChiSquareUpperTail(1, 0), RangeError);
  EXPECT_THROW(ChiSquareUpperTail(std::nan(""), 3), RangeError);
  EXPECT_THROW(BinomialTwoSidedTail(0, 0.5, 0), RangeError);
  EXPECT_THROW(BinomialTwoSidedTail(10, 0, 0), RangeError);
  EXPECT_THROW(BinomialTwoSidedTail(10, 0.5, 11), RangeError);
  EXPECT_THROW(BinomialTwoSidedTail(10, 0.5, -1), RangeError);
  EXPECT_THROW(NormalTwoSidedTail(std::nan("")), RangeError);
  EXPECT_THROW(AnyOfTrials(PValue{}, 0), RangeError);
}

using Difference = std::bitset<128>;

// Counts made trial by trial from difference words: bit r - 1 of a word is
// output bit r, and only the W compared bits are given.
struct HandMadeRun {
  RunSettings params;
  std::unique_ptr<AvalancheCounts> counts = std::make_unique<AvalancheCounts>();

  HandMadeRun(int32_t block_bits, int32_t key_bits, int32_t pairs)
      : params(RunSettingsFor(block_bits, key_bits, pairs, 1, 1)) {}

  int32_t Compared() const { return 8 * (params.BlockBits / 8); }

  void AddTrial(int32_t column, const Difference& difference) {
    counts->DistCounts.Increment(static_cast<int32_t>(difference.count()), column);
    for (int32_t r = 1; r <= Compared(); ++r) {
      if (difference[static_cast<size_t>(r - 1)]) counts->FlipCounts.Increment(r, column);
    }
  }
};

// What one class should give, worked out directly from the counts.
void ExpectClassAsComputedDirectly(const HandMadeRun& run, const ClassVerdict& v, bool block,
                                   const std::optional<std::vector<size_t>>& bin_starts) {
  SCOPED_TRACE(block ? "block bits" : "key bits");
  const AvalancheCounts& counts = *run.counts;
  const int32_t b = run.params.BlockBits;
  const int32_t w = run.Compared();
  const int64_t n = PairCount(run.params);
  const int32_t first = block ? 1 : b + 1;
  const int32_t columns = block ? b : run.params.KeyBits;
  const Real z = std::ldexp(Real{1}, -b);
  const Real q = block ? 0.5L / (1 - z) : 0.5L;
  const Real nq = static_cast<Real>(n) * q;
  const auto cells = static_cast<int64_t>(w) * columns;
  EXPECT_EQ(v.first_column, first);
  EXPECT_EQ(v.columns, columns);
  EXPECT_EQ(v.cells, cells);

  // SAC chi-square and the worst cell (first in column order).
  Real sac = 0;
  Real worst_distance = -1;
  int32_t worst_row = 0;
  int32_t worst_column = 0;
  for (int32_t c = first; c < first + columns; ++c) {
    for (int32_t r = 1; r <= w; ++r) {
      const Real f = counts.FlipCounts.At(r, c);
      sac += (f - nq) * (f - nq) / (nq * (1 - q));
      if (std::fabs(f - nq) > worst_distance) {
        worst_distance = std::fabs(f - nq);
        worst_row = r;
        worst_column = c;
      }
    }
  }
  const TestOutcome& sac_test = v.tests[static_cast<size_t>(VerdictTest::kSacChiSquare)];
  EXPECT_TRUE(sac_test.made);
  EXPECT_NEAR(sac_test.statistic, static_cast<double>(sac), 1e-12 * static_cast<double>(sac));
  EXPECT_EQ(sac_test.degrees_of_freedom, cells);
  ExpectPValue(sac_test.p, DirectLogChiSquareTail(sac, cells), 0.01, "SAC chi-square");

  EXPECT_EQ(v.worst_cell.row, worst_row);
  EXPECT_EQ(v.worst_cell.column, worst_column);
  const int32_t worst_count = counts.FlipCounts.At(worst_row, worst_column);
  EXPECT_EQ(v.worst_cell.count, worst_count);
  const Real single = DirectBinomialTail(n, q, worst_count);
  ExpectPValue(v.worst_cell.single, std::log(single), 0.01, "worst cell alone");
  const Real corrected = -std::expm1(static_cast<Real>(cells) * std::log1p(-single));
  ExpectPValue(v.tests[static_cast<size_t>(VerdictTest::kWorstCell)].p,
               corrected > 0 ? std::log(corrected) : std::log(single * static_cast<Real>(cells)),
               0.01, "worst cell");

  // Distance chi-square over the given bins.
  const Pmf weight = TrialWeight(block, b, w);
  const Real trials = static_cast<Real>(n) * columns;
  const TestOutcome& distance = v.tests[static_cast<size_t>(VerdictTest::kDistanceChiSquare)];
  if (!bin_starts) {
    // Bins not worked out by hand for this case.
  } else if (bin_starts->empty()) {
    EXPECT_FALSE(distance.made);
  } else {
    const std::vector<size_t>& starts = *bin_starts;
    Real chi = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
      const size_t end = i + 1 < starts.size() ? starts[i + 1] : weight.size();
      Real expected = 0;
      Real observed = 0;
      for (size_t d = starts[i]; d < end; ++d) {
        expected += trials * weight[d];
        for (int32_t c = first; c < first + columns; ++c) {
          observed += counts.DistCounts.At(static_cast<int32_t>(d), c);
        }
      }
      chi += (observed - expected) * (observed - expected) / expected;
    }
    ASSERT_TRUE(distance.made);
    EXPECT_NEAR(distance.statistic, static_cast<double>(chi), 1e-10 * static_cast<double>(chi));
    const auto dof = static_cast<int64_t>(starts.size()) - 1;
    EXPECT_EQ(distance.degrees_of_freedom, dof);
    ExpectPValue(distance.p, DirectLogChiSquareTail(chi, dof), 0.01, "distance chi-square");
  }

  // T3 and T4 of the class against the moments of their distributions.
  Real t3_sum = 0;
  Real t4_sum = 0;
  int64_t column_deviation = 0;  // sum of |2 S - N B| over the columns
  int64_t cell_deviation = 0;    // sum of |2 F - N| over the compared cells
  for (int32_t c = first; c < first + columns; ++c) {
    int64_t changed = 0;
    for (int32_t d = 0; d <= w; ++d) changed += int64_t{d} * counts.DistCounts.At(d, c);
    t3_sum += std::fabs(static_cast<Real>(2 * changed - n * b)) / static_cast<Real>(n);
    column_deviation += std::llabs(2 * changed - n * b);
    for (int32_t r = 1; r <= b; ++r) {
      t4_sum +=
          std::fabs(2 * static_cast<Real>(counts.FlipCounts.At(r, c)) / static_cast<Real>(n) - 1);
      if (r <= w) cell_deviation += std::llabs(2 * int64_t{counts.FlipCounts.At(r, c)} - n);
    }
  }
  const Real mb = static_cast<Real>(columns) * b;
  Pmf column_pmf{1};
  for (int64_t i = 0; i < n; ++i) column_pmf = Convolve(column_pmf, weight);
  const AbsMoments column = MomentsOf(column_pmf, 2, n * b);
  const AbsMoments cell = MomentsOf(BinomialPmf(n, q), 2, n);
  const auto nr = static_cast<Real>(n);
  struct Expected {
    const char* name;
    const FigureScore& score;
    VerdictTest test;
    Real figure;
    Real ideal;
    Real sd;
    // The p-value from the distribution of the sum behind the figure.
    Real log_p;
  };
  const Expected figures[] = {
      {"T3", v.t3, VerdictTest::kT3, 1 - t3_sum / mb, 1 - column.mean_abs / (nr * b),
       std::sqrt(column.AbsVariance() / columns) / (nr * b),
       DirectLogSumTwoSided(HalvedAbsDeviationPmf(column_pmf, n * b), columns,
                            (column_deviation - columns * (n * b % 2)) / 2)},
      {"T4", v.t4, VerdictTest::kT4, 1 - t4_sum / mb, 1 - (w * cell.mean_abs / nr + (b - w)) / b,
       std::sqrt(std::max<Real>(0, w * cell.AbsVariance() / columns)) / (nr * b),
       DirectLogSumTwoSided(HalvedAbsDeviationPmf(BinomialPmf(n, q), n), cells,
                            (cell_deviation - cells * (n % 2)) / 2)},
  };
  for (const Expected& e : figures) {
    SCOPED_TRACE(e.name);
    EXPECT_NEAR(e.score.figure, static_cast<double>(e.figure), 1e-14);
    EXPECT_NEAR(e.score.ideal, static_cast<double>(e.ideal), 1e-13);
    const TestOutcome& test = v.tests[static_cast<size_t>(e.test)];
    if (e.sd < 1e-12L) {
      EXPECT_FALSE(test.made);
      continue;
    }
    EXPECT_NEAR(e.score.ideal_sd, static_cast<double>(e.sd), 1e-9 * static_cast<double>(e.sd));
    const Real zr = (e.figure - e.ideal) / e.sd;
    EXPECT_NEAR(e.score.z, static_cast<double>(zr),
                1e-6 * std::max<double>(1, std::fabs(static_cast<double>(zr))));
    ASSERT_TRUE(test.made);
    EXPECT_DOUBLE_EQ(test.statistic, e.score.z);
    // Exact: no sum here is large enough to be put on a coarser grid.
    const auto log10_p = static_cast<double>(e.log_p / kLn10);
    if (log10_p > -299) {
      EXPECT_NEAR(test.p.log10, log10_p, 1e-7 * std::max(1.0, std::fabs(log10_p)));
    } else {
      EXPECT_TRUE(test.p.below_range);
      EXPECT_GE(test.p.log10, log10_p - 1e-9 * std::fabs(log10_p));
      EXPECT_LE(test.p.log10, log10_p + 1e-6 * std::fabs(log10_p));
    }
  }

  // The verdict: Bonferroni over the tests made.
  int32_t made = 0;
  double smallest = 0;
  for (const TestOutcome& test : v.tests) {
    if (!test.made) continue;
    ++made;
    smallest = std::min(smallest, test.p.log10);
  }
  EXPECT_EQ(v.tests_made, made);
  EXPECT_NEAR(v.p.log10, std::min(0.0, smallest + std::log10(made)), 1e-12);
}

TEST(JudgeRunTest, EveryStatisticEqualsADirectComputation) {
  // A trial's difference word for (pair, column, is a block bit); rows 1..W.
  using Trials =
      std::function<Difference(std::mt19937_64&, int32_t pair, int32_t column, bool block)>;
  // An ideal cipher's trial: uniform over the nonzero words of B bits (block
  // bit) or over all words (key bit), the compared bits being the low W.
  const auto ideal = [](int32_t block_bits) {
    return [block_bits](std::mt19937_64& random, int32_t, int32_t, bool block) {
      Difference word;
      do {
        for (size_t i = 0; i < static_cast<size_t>(block_bits); ++i) word[i] = (random() & 1U) != 0;
      } while (block && word.none());
      for (size_t i = static_cast<size_t>(8 * (block_bits / 8)); i < word.size(); ++i)
        word[i] = false;
      return word;
    };
  };
  struct Case {
    const char* name;
    int32_t block_bits;
    int32_t key_bits;
    int32_t pairs;
    Trials trials;
    // The first distance of every bin; empty: no test; none: not checked.
    std::optional<std::vector<size_t>> block_bins;
    std::optional<std::vector<size_t>> key_bins;
  };
  const std::vector<size_t> nine = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<size_t> zero_pooled = {0, 2, 3, 4, 5, 6, 7, 8};  // no zero word: e(0) = 0
  const Case cases[] = {
      {"ideal trials", 8, 8, 200, ideal(8), zero_pooled, nine},
      {"a cold cell and a biased key bit", 8, 8, 200,
       [](std::mt19937_64& random, int32_t, int32_t column, bool block) {
         Difference word;
         do {
           word = Difference(random() & 0xFFU);
           if (column == 3) word[4] = false;  // block bit 3 never changes output bit 5
           if (column == 10 && random() % 5 == 0)
             word |= Difference(0xFFU);  // key bit 2 changes all, 1 in 5
         } while (block && word.none());
         return word;
       },
       zero_pooled, nine},
      // 12 bits: only the first byte is compared, its tails pooled.
      {"uncompared rows", 12, 16, 50, ideal(12), std::vector<size_t>{0, 2, 3, 4, 5, 6, 7},
       std::vector<size_t>{0, 2, 3, 4, 5, 6, 7}},
      {"a single pair", 8, 8, 1, ideal(8), std::vector<size_t>{}, std::vector<size_t>{}},
      // Wide blocks, whose column spread comes from the binomial distribution.
      {"wide blocks", 128, 8, 20, ideal(128), std::nullopt, std::nullopt},
      {"key bits without effect", 8, 8, 1200,
       [ideal8 = ideal(8)](std::mt19937_64& random, int32_t pair, int32_t column, bool block) {
         return block ? ideal8(random, pair, column, block) : Difference();
       },
       zero_pooled, nine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandMadeRun run(c.block_bits, c.key_bits, c.pairs);
    std::mt19937_64 random(7);
    for (int32_t pair = 0; pair < c.pairs; ++pair) {
      for (int32_t column = 1; column <= c.block_bits + c.key_bits; ++column) {
        run.AddTrial(column, c.trials(random, pair, column, column <= c.block_bits));
      }
    }
    const Verdict verdict = JudgeRun(run.params, *run.counts, 1e-6);
    EXPECT_EQ(verdict.pairs, c.pairs);
    EXPECT_EQ(verdict.rounds, 1);
    EXPECT_EQ(verdict.alpha, 1e-6);
    ExpectClassAsComputedDirectly(run, verdict.block, true, c.block_bins);
    ExpectClassAsComputedDirectly(run, verdict.key, false, c.key_bins);
    // The whole run's figures are the report's to the last digit, although
    // the report rounds every partial sum to a double.
    const Figures figures = ComputeFigures(run.params, *run.counts);
    EXPECT_EQ(verdict.t3.figure, figures.T3);
    EXPECT_EQ(verdict.t4.figure, figures.T4);
    const Verdict given = JudgeRun(run.params, *run.counts, figures, 1e-6);
    EXPECT_EQ(given.t4.figure, figures.T4);
    EXPECT_EQ(given.t4.z, verdict.t4.z);
    const Real mb = verdict.block.columns;
    const Real mk = verdict.key.columns;
    EXPECT_NEAR(
        verdict.t4.ideal_sd,
        static_cast<double>(
            std::hypot(mb * verdict.block.t4.ideal_sd, mk * verdict.key.t4.ideal_sd) / (mb + mk)),
        1e-15);
  }
}

// The whole run's ideal T3 and T4 are IdealFigures' own, to the last digit,
// so that the verdict lines show the value --ideal shows. (The classes' ideal
// values weighted by their columns give the same number rounded twice: at
// 800 pairs of 16 bits a last digit off.)
TEST(JudgeRunTest, WholeRunIdealValuesAreIdealFigures) {
  const struct {
    int32_t block_bits, key_bits, pairs;
  } cases[] = {{16, 16, 800}, {16, 64, 800}, {8, 8, 200}, {12, 16, 50}, {128, 8, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.block_bits) + "/" + std::to_string(c.key_bits) + " bits, " +
                 std::to_string(c.pairs) + " pairs");
    HandMadeRun run(c.block_bits, c.key_bits, c.pairs);
    std::mt19937_64 random(5);
    for (int32_t pair = 0; pair < c.pairs; ++pair) {
      for (int32_t column = 1; column <= c.block_bits + c.key_bits; ++column) {
        Difference word;
        for (size_t r = 0; r < static_cast<size_t>(run.Compared()); ++r) word[r] = random() & 1;
        run.AddTrial(column, word);
      }
    }
    const Figures ideal = IdealFigures(c.block_bits, c.key_bits, c.pairs);
    const Figures figures = ComputeFigures(run.params, *run.counts);
    for (const Verdict& v :
         {JudgeRun(run.params, *run.counts), JudgeRun(run.params, *run.counts, figures)}) {
      EXPECT_EQ(v.t3.ideal, ideal.T3);
      EXPECT_EQ(v.t4.ideal, ideal.T4);
      EXPECT_EQ(v.t3.z, (v.t3.figure - ideal.T3) / v.t3.ideal_sd);
      EXPECT_EQ(v.t4.z, (v.t4.figure - ideal.T4) / v.t4.ideal_sd);
    }
    // Given, they are taken as they are; nothing else depends on them.
    const Verdict worked_out = JudgeRun(run.params, *run.counts, figures);
    const Verdict given =
        JudgeRun(run.params, *run.counts, figures, Figures{0, 0, 0.5, 0.25}, kDefaultAlpha);
    EXPECT_EQ(given.t3.ideal, 0.5);
    EXPECT_EQ(given.t4.ideal, 0.25);
    EXPECT_EQ(given.t3.ideal_sd, worked_out.t3.ideal_sd);
    EXPECT_EQ(given.block.p.log10, worked_out.block.p.log10);
    EXPECT_EQ(given.key.t3.ideal, worked_out.key.t3.ideal);
  }
}

TEST(JudgeRunTest, JudgesAtAlpha) {
  HandMadeRun run(8, 8, 200);
  std::mt19937_64 random(3);
  for (int32_t pair = 0; pair < 200; ++pair) {
    for (int32_t column = 1; column <= 16; ++column) {
      // Output bit 1 changes in 3 of 4 trials for every input bit.
      run.AddTrial(column, (random() & 0xFE) | (random() % 4 != 0 ? 1 : 0));
    }
  }
  const Verdict strict = JudgeRun(run.params, *run.counts, 1e-300);
  const Verdict loose = JudgeRun(run.params, *run.counts, 1e-6);
  for (const ClassVerdict* v : {&strict.block, &strict.key, &loose.block, &loose.key}) {
    ASSERT_LT(v->p.log10, -6);
    ASSERT_GT(v->p.log10, -300);
  }
  EXPECT_FALSE(strict.block.distinguishable);
  EXPECT_FALSE(strict.key.distinguishable);
  EXPECT_TRUE(loose.block.distinguishable);
  EXPECT_TRUE(loose.key.distinguishable);
}

TEST(JudgeRunTest, RejectsSettingsOutsideTheModel) {
  const auto counts = std::make_unique<AvalancheCounts>();
  EXPECT_THROW(JudgeRun(RunSettingsFor(16, 16, 10, 1, 1), *counts, 0), RangeError);
  EXPECT_THROW(JudgeRun(RunSettingsFor(16, 16, 10, 1, 1), *counts, 1.5), RangeError);
  EXPECT_THROW(JudgeRun(RunSettingsFor(16, 16, 10, 1, 1), *counts, std::nan("")), RangeError);
  EXPECT_THROW(JudgeRun(RunSettingsFor(7, 16, 10, 1, 1), *counts), RangeError);
  EXPECT_THROW(JudgeRun(RunSettingsFor(16, 513, 10, 1, 1), *counts), RangeError);
  EXPECT_THROW(JudgeRun(RunSettingsFor(16, 16, 65536, 65536, 1), *counts), IntOverflowError);
}

// A verdict with chosen numbers, for the text.
Verdict ChosenVerdict() {
  Verdict v;
  v.rounds = 3;
  v.pairs = 10000;
  v.keys = 1;
  v.alpha = 1e-6;
  v.t3 = {0.987423456, 0.98739, 0.0000512, 0.6543};
  v.block.trials = 10000;
  v.t4 = {0.98742, 0.98739, 0.00005, 0.6};
  v.block.input_class = InputClass::kBlockBits;
  v.block.first_column = 1;
  v.block.columns = 128;
  v.block.cells = 16384;
  v.block.tests[0] = {true, 16390.26, 16384, PValue::FromLog(std::log(0.48213))};
  v.block.tests[1] = {true, 5150, 0, PValue::FromLog(std::log(0.3126))};
  v.block.tests[2] = {true, 60.125, 58, PValue::FromLog(std::log(0.4))};
  v.block.tests[3] = {true, 0.5, 0, PValue::FromLog(std::log(0.617))};
  v.block.tests[4] = {true, -1.25, 0, PValue::FromLog(std::log(0.2113))};
  v.block.worst_cell = {17, 3, 5150, 5000, PValue::FromLog(std::log(2e-5))};
  v.block.t3 = {0.98, 0.979, 0.002, 0.5};
  v.block.t4 = {0.97, 0.9725, 0.002, -1.25};
  v.block.tests_made = 5;
  v.block.p = PValue::FromLog(std::log(1.0));
  v.key = v.block;
  v.key.input_class = InputClass::kKeyBits;
  // Repeated keys left some of the key bits' trials out.
  v.key.trials = 9000;
  v.key.first_column = 129;
  v.key.columns = 256;
  v.key.cells = 32768;
  v.key.worst_cell.column = 131;
  v.key.tests[2] = {};
  v.key.tests[0].p = PValue::FromLog(-5000 * std::log(10.0));
  v.key.tests_made = 4;
  v.key.p = PValue::FromLog((-5000 + std::log10(4.0)) * std::log(10.0));
  v.key.distinguishable = true;
  return v;
}

TEST(VerdictLinesTest, WritesEveryTestInTheReportsNumberFormat) {
  const std::vector<std::string> expected = {
      "",
      "T3 - 0.987423456, ideal 0.98739 \u00b1 5.1E-5 (z = 0.654)",
      "T4 - 0.98742, ideal 0.98739 \u00b1 5E-5 (z = 0.6)",
      "Block bits - consistent with an ideal cipher, p = 1 (5 tests on 10000 pairs of 1 key, "
      "alpha 1E-6)",
      "  SAC chi-square - 16390.3 with 16384 degrees of freedom, p = 0.482",
      "  Worst cell - output bit 17 changed in 5150 of 10000 pairs for block bit 3 (ideal 5000), "
      "p = 0.313 over 16384 cells",
      "  Distance chi-square - 60.125 with 58 degrees of freedom, p = 0.4",
      "  T3 - 0.98, ideal 0.979 \u00b1 0.002 (z = 0.5), p = 0.617",
      "  T4 - 0.97, ideal 0.9725 \u00b1 0.002 (z = -1.25), p = 0.211",
      "Key bits - distinguishable from an ideal cipher, p < 1E-300, log10 p = -4999.4 (4 tests on "
      "9000 distinct pairs of 1 key, alpha 1E-6)",
      "  SAC chi-square - 16390.3 with 16384 degrees of freedom, p < 1E-300, log10 p = -5000",
      "  Worst cell - output bit 17 changed in 5150 of 9000 pairs for key bit 3 (ideal 5000), "
      "p = 0.313 over 32768 cells",
      "  Distance chi-square - not made: too few pairs",
      "  T3 - 0.98, ideal 0.979 \u00b1 0.002 (z = 0.5), p = 0.617",
      "  T4 - 0.97, ideal 0.9725 \u00b1 0.002 (z = -1.25), p = 0.211",
  };
  EXPECT_EQ(VerdictLines(ChosenVerdict(), '.'), expected);
  const std::vector<std::string> comma = VerdictLines(ChosenVerdict(), ',');
  EXPECT_EQ(comma[1], "T3 - 0,987423456, ideal 0,98739 \u00b1 5,1E-5 (z = 0,654)");
  EXPECT_EQ(comma[9],
            "Key bits - distinguishable from an ideal cipher, p < 1E-300, log10 p = -4999,4 (4 "
            "tests on 9000 distinct pairs of 1 key, alpha 1E-6)");
}

TEST(FormatPValueTest, ThreeDigitsOrTheBound) {
  EXPECT_EQ(FormatPValue(PValue::FromLog(std::log(0.48213)), '.'), "0.482");
  EXPECT_EQ(FormatPValue(PValue::FromLog(std::log(3.14159e-12)), ','), "3,14E-12");
  EXPECT_EQ(FormatPValue(PValue::FromLog(0), '.'), "1");
  EXPECT_EQ(FormatPValue(PValue::FromLog(-std::numeric_limits<double>::infinity()), '.'),
            "< 1E-300");
  const PValue tiny = PValue::FromLog(-1000);
  EXPECT_TRUE(tiny.below_range);
  EXPECT_EQ(tiny.value, kSmallestPValue);
  EXPECT_NEAR(tiny.log10, -1000 / std::log(10.0), 1e-12);
}

TEST(SweepVerdictSummaryTest, NamesTheLastDistinguishableRound) {
  struct Case {
    std::vector<std::pair<int32_t, bool>> rounds;  // round count, distinguishable
    const char* block;
  };
  const Case cases[] = {
      {{{1, true}, {2, true}, {3, true}, {4, false}, {8, false}, {32, false}},
       "block bits: distinguishable up to round 3, consistent from round 4 to 32"},
      {{{1, true}, {2, false}, {3, true}, {4, false}},
       "block bits: distinguishable up to round 3 except at round 2, consistent at round 4"},
      {{{1, true}, {2, false}, {3, false}, {4, true}, {5, false}, {6, true}, {7, false}},
       "block bits: distinguishable up to round 6 except at rounds 2-3, 5, consistent at round 7"},
      {{{1, false}, {2, true}, {3, false}},
       "block bits: distinguishable up to round 2 except at round 1, consistent at round 3"},
      {{{1, false}, {2, false}}, "block bits: consistent from round 1 to 2"},
      {{{5, false}}, "block bits: consistent at round 5"},
      {{{5, true}}, "block bits: distinguishable at round 5"},
      {{{1, true}, {2, true}}, "block bits: distinguishable up to round 2, the last measured"},
      {{{1, true}, {2, false}, {3, true}},
       "block bits: distinguishable up to round 3 except at round 2, the last measured"},
      // Round counts that do not follow each other are not joined into a range.
      {{{1, true}, {2, false}, {4, false}, {5, true}, {6, false}},
       "block bits: distinguishable up to round 5 except at rounds 2, 4, consistent at round 6"},
  };
  for (const Case& c : cases) {
    std::vector<Verdict> verdicts;
    for (const auto& [rounds, distinguishable] : c.rounds) {
      Verdict v;
      v.rounds = rounds;
      v.block.distinguishable = distinguishable;
      v.key.distinguishable = !distinguishable;
      verdicts.push_back(v);
    }
    EXPECT_EQ(SweepVerdictSummary(InputClass::kBlockBits, verdicts), c.block);
  }
  std::vector<Verdict> two(2);
  two[0].rounds = 1;
  two[1].rounds = 2;
  two[0].key.distinguishable = true;
  EXPECT_EQ(SweepVerdictSummary(InputClass::kKeyBits, two),
            "key bits: distinguishable up to round 1, consistent at round 2");
  EXPECT_THROW(SweepVerdictSummary(InputClass::kBlockBits, {}), RangeError);
  two[1].rounds = 1;
  EXPECT_THROW(SweepVerdictSummary(InputClass::kBlockBits, two), RangeError);
}

// A keyed permutation of 16-bit blocks, drawn lazily for every key from
// mt19937_64: each new block gets a uniformly drawn image not yet taken under
// its key, which gives exactly a uniform random permutation per key. The
// images and the taken ones are kept in two open-addressing tables of
// (key, word) entries, small enough to stay in the caches.
class IdealCipher16 {
 public:
  IdealCipher16() : images_(kSlots), taken_(kSlots) {}

  // Forgets every permutation and seeds the generator that draws the next.
  void Reset(uint64_t seed) {
    random_.seed(seed);
    std::fill(images_.begin(), images_.end(), 0);
    std::fill(taken_.begin(), taken_.end(), 0);
  }

  uint16_t Encrypt(uint16_t key, uint16_t block) {
    uint64_t& slot = Find(images_, key, block);
    if (slot != 0) return static_cast<uint16_t>(slot >> 33U);
    uint16_t image = 0;
    for (;;) {
      image = static_cast<uint16_t>(random_());
      uint64_t& taken = Find(taken_, key, image);
      if (taken == 0) {
        taken = Entry(key, image);
        break;
      }
    }
    slot = Entry(key, block) | uint64_t{image} << 33U;
    return image;
  }

 private:
  // Room for every encryption of a run here at a load near one half.
  static constexpr size_t kSlots = size_t{1} << 18;
  // A slot: 0 when empty, else bit 32 set, (key, word) below it and the image
  // above it.
  static uint64_t Entry(uint16_t key, uint16_t word) {
    return uint64_t{1} << 32U | uint64_t{key} << 16U | word;
  }
  static uint64_t& Find(std::vector<uint64_t>& slots, uint16_t key, uint16_t word) {
    const uint64_t entry = Entry(key, word);
    size_t i = static_cast<size_t>((entry * 0x9E3779B97F4A7C15ULL) >> 46U);
    while (slots[i] != 0 && (slots[i] & 0x1FFFFFFFFULL) != entry) i = (i + 1) & (kSlots - 1);
    return slots[i];
  }

  std::mt19937_64 random_;
  std::vector<uint64_t> images_;
  std::vector<uint64_t> taken_;
};

// Distinct 16-bit words of even weight, big-endian, as a set of blocks or
// keys. Even weights keep every trial's input apart from every other pair's
// (one inverted bit makes the weight odd), so that no two trials of a run
// share a difference, as the model's independent trials do not.
std::vector<uint8_t> EvenWords(std::mt19937_64& random, int32_t count) {
  std::unordered_set<uint16_t> seen;
  std::vector<uint8_t> bytes;
  while (static_cast<int32_t>(seen.size()) < count) {
    const auto word = static_cast<uint16_t>(random());
    if (std::popcount(word) % 2 != 0 || !seen.insert(word).second) continue;
    bytes.push_back(static_cast<uint8_t>(word >> 8U));
    bytes.push_back(static_cast<uint8_t>(word));
  }
  return bytes;
}

TEST(VerdictCalibrationTest, AnIdealCipherGivesUniformPValues) {
  // 64 x 64 pairs: enough that the worst cell's p-values, which come in
  // steps, step by a few hundredths only.
  constexpr int kSeeds = 200;
  const RunSettings params = RunSettingsFor(16, 16, 64, 64, 1);
  std::vector<std::vector<double>> p_values(2 * kVerdictTestCount);
  const auto counts = std::make_unique<AvalancheCounts>();
  CollectOptions options;
  options.threads = 1;  // the cipher is drawn as it is asked
  IdealCipher16 cipher;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    std::mt19937_64 random(static_cast<uint64_t>(seed));
    InputSets sets;
    sets.Blocks = EvenWords(random, params.BlockCount);
    sets.Keys = EvenWords(random, params.KeyCount);
    cipher.Reset(random());
    const BlockEncryptor encrypt = [&cipher](TWorkBuf& block, const TWorkBuf& key, uint8_t) {
      const uint16_t image = cipher.Encrypt(static_cast<uint16_t>(key[0] << 8 | key[1]),
                                            static_cast<uint16_t>(block[0] << 8 | block[1]));
      block[0] = static_cast<uint8_t>(image >> 8);
      block[1] = static_cast<uint8_t>(image);
    };
    CollectAvalanche(params, sets, encrypt, *counts, options);
    const Verdict verdict = JudgeRun(params, *counts);
    size_t i = 0;
    for (const ClassVerdict* v : {&verdict.block, &verdict.key}) {
      EXPECT_FALSE(v->distinguishable) << "seed " << seed;
      for (const TestOutcome& test : v->tests) {
        ASSERT_TRUE(test.made);
        p_values[i++].push_back(test.p.value);
      }
    }
  }
  // Boost has no Kolmogorov distribution, so D is held against its
  // asymptotic critical value for 0.001, sqrt(-ln(0.001 / 2) / 2) = 1.9495,
  // with Stephens' factor sqrt(n) + 0.12 + 0.11 / sqrt(n) in place of sqrt(n),
  // which makes it hold to a few per mille for n = 200.
  const double scale = std::sqrt(kSeeds) + 0.12 + 0.11 / std::sqrt(kSeeds);
  for (size_t i = 0; i < p_values.size(); ++i) {
    const double d = testing::KolmogorovSmirnov(p_values[i]);
    EXPECT_LT(d * scale, 1.9495) << (i < kVerdictTestCount ? "block " : "key ")
                                 << kVerdictTestNames[i % kVerdictTestCount] << ": D = " << d;
  }
}

TEST(VerdictPowerTest, FewRoundsAreDistinguishableAtTheDefaultSizes) {
  BuildPermTable();
  struct Case {
    Primitive primitive;
    int32_t rounds;
  };
  const Case cases[] = {
      {Primitive::kIdea, 1},        {Primitive::kSkipJackTable, 1}, {Primitive::kRc5, 1},
      {Primitive::kGost, 1},        {Primitive::kSkipJack2, 1},     {Primitive::kSerpentFull, 1},
      {Primitive::kSerpentFull, 2},
  };
  const auto counts = std::make_unique<AvalancheCounts>();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(PrimitiveName(c.primitive)) + ", " + std::to_string(c.rounds) +
                 " rounds");
    const DefaultLengths lengths = DefaultLengthsFor(c.primitive);
    const RunSettings params =
        RunSettingsFor(lengths.block_bits, lengths.key_bits, 100, 1, c.rounds);
    // The sets of the program's first run: drawn after the permutation table.
    Generator generator(kPermTableSeed);
    TPermTable table;
    BuildPermTable(table, generator);
    InputSets sets;
    GenerateInputSets(params, sets, generator);
    CollectAvalanche(params, sets, c.primitive, *counts);
    const Verdict verdict = JudgeRun(params, *counts);
    EXPECT_TRUE(verdict.block.distinguishable) << verdict.block.p.log10;
    EXPECT_TRUE(verdict.key.distinguishable) << verdict.key.p.log10;
  }
}

}  // namespace
}  // namespace avalanche
