#include "core/measure/sum_tails.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/common/errors.h"

namespace avalanche {
namespace {

using Real = long double;
using Pmf = std::vector<Real>;  // probabilities of first, first + 1, ...

// A law on consecutive integers from `first`, scaled by e^log_scale; what
// falls below e^-drop of its peak is dropped.
struct Law {
  int64_t first = 0;
  Pmf values;
  Real log_scale = 0;
};

Law Scaled(int64_t first, Pmf values, Real log_scale, Real drop) {
  const Real top = *std::max_element(values.begin(), values.end());
  for (Real& v : values) v = v / top < std::exp(-drop) ? 0 : v / top;
  const auto lead = std::find_if(values.begin(), values.end(), [](Real v) { return v > 0; });
  first += lead - values.begin();
  values.erase(values.begin(), lead);
  while (values.back() == 0) values.pop_back();
  return {first, values, log_scale + std::log(top)};
}

Law Sum(const Law& x, const Law& y, Real drop) {
  Pmf z(x.values.size() + y.values.size() - 1, 0);
  for (size_t i = 0; i < x.values.size(); ++i) {
    if (x.values[i] == 0) continue;
    for (size_t j = 0; j < y.values.size(); ++j) z[i + j] += x.values[i] * y.values[j];
  }
  return Scaled(x.first + y.first, z, x.log_scale + y.log_scale, drop);
}

Law Power(const Law& law, int64_t n, Real drop) {
  Law power = law;
  Law result{0, {1}, 0};
  for (; n > 0; n >>= 1) {
    if ((n & 1) != 0) result = Sum(result, power, drop);
    if (n > 1) power = Sum(power, power, drop);
  }
  return result;
}

// The law of one summand |2 S - centre| by value, S's law worked out
// directly: binomial probabilities by their ratios, nonzero-word weights by
// convolving the trials, each P(w = d) = (C(W, d) 2^(B-W) - [d = 0]) / (2^B - 1).
Law SummandLaw(const DeviationSummand& d, Real drop) {
  Law s;
  if (d.kind == DeviationSummand::Kind::kBinomial) {
    const Real q = d.q;
    Pmf pmf(static_cast<size_t>(d.trials) + 1);
    const auto mode = static_cast<size_t>(static_cast<Real>(d.trials) * q);
    pmf[mode] = 1;
    for (size_t k = mode; k + 1 < pmf.size(); ++k) {
      pmf[k + 1] = pmf[k] * static_cast<Real>(d.trials - static_cast<int64_t>(k)) /
                   static_cast<Real>(k + 1) * q / (1 - q);
    }
    for (size_t k = mode; k > 0; --k) {
      pmf[k - 1] = pmf[k] * static_cast<Real>(k) /
                   static_cast<Real>(d.trials - static_cast<int64_t>(k) + 1) * (1 - q) / q;
    }
    Real total = 0;
    for (const Real p : pmf) total += p;
    s = Scaled(0, pmf, -std::log(total), drop);
  } else {
    const int w = d.compared_bits;
    Pmf trial(static_cast<size_t>(w) + 1);
    Real choose = 1;
    for (int k = 0; k <= w; ++k) {
      trial[static_cast<size_t>(k)] =
          (choose * std::ldexp(Real{1}, d.word_bits - w) - (k == 0 ? 1 : 0)) /
          (std::ldexp(Real{1}, d.word_bits) - 1);
      choose = choose * (w - k) / (k + 1);
    }
    s = Power(Scaled(0, trial, 0, drop), d.trials, drop);
  }
  int64_t largest = 0;
  for (size_t i = 0; i < s.values.size(); ++i) {
    largest = std::max(largest, std::abs(2 * (s.first + static_cast<int64_t>(i)) - d.centre));
  }
  Pmf x(static_cast<size_t>(largest) + 1, 0);
  for (size_t i = 0; i < s.values.size(); ++i) {
    x[static_cast<size_t>(std::abs(2 * (s.first + static_cast<int64_t>(i)) - d.centre))] +=
        s.values[i];
  }
  return Scaled(0, x, s.log_scale, drop);
}

// The law of the sum of `copies` summands, with its tails.
struct ExactSum {
  Law law;

  ExactSum(const DeviationSummand& d, int64_t copies, Real drop = 11000)
      : law(Power(SummandLaw(d, drop), copies, drop)) {}

  Real LogTail(int64_t observed, TailSide side) const {
    Real sum = 0;
    for (size_t i = 0; i < law.values.size(); ++i) {
      const int64_t v = law.first + static_cast<int64_t>(i);
      if (side == TailSide::kUpper ? v >= observed : v <= observed) sum += law.values[i];
    }
    return std::min<Real>(0, law.log_scale + std::log(sum));
  }
  Real Mean() const {
    Real w0 = 0;
    Real w1 = 0;
    for (size_t i = 0; i < law.values.size(); ++i) {
      w0 += law.values[i];
      w1 += law.values[i] * static_cast<Real>(law.first + static_cast<int64_t>(i));
    }
    return w1 / w0;
  }
  Real Sd() const {
    const Real mean = Mean();
    Real w0 = 0;
    Real w2 = 0;
    for (size_t i = 0; i < law.values.size(); ++i) {
      const Real x = static_cast<Real>(law.first + static_cast<int64_t>(i)) - mean;
      w0 += law.values[i];
      w2 += law.values[i] * x * x;
    }
    return std::sqrt(w2 / w0);
  }
  int64_t Last() const { return law.first + static_cast<int64_t>(law.values.size()) - 1; }
};

struct Case {
  std::string name;
  DeviationSummand summand;
  int64_t copies;
};

// The model's summands at 16 bits for n pairs: T3's columns (block bits:
// nonzero-word weights; key bits: Binomial(16 n, 1/2)) and T4's cells.
std::vector<Case> SixteenBitCases(int64_t n) {
  const std::string pairs = " at " + std::to_string(n) + " pairs";
  return {
      {"T3 block bits" + pairs, DeviationSummand::NonzeroWordWeights(16, 16, n, 16 * n), 16},
      {"T3 key bits" + pairs, DeviationSummand::Binomial(16 * n, 0.5, 16 * n), 16},
      {"T4 block bits" + pairs, DeviationSummand::Binomial(n, 32768.0 / 65535, n), 256},
      {"T4 key bits" + pairs, DeviationSummand::Binomial(n, 0.5, n), 256},
  };
}

// Every tail (or every stride-th) against the exact law, to `tolerance` of
// its log (at least 1): where nothing is put on a coarser grid, the
// computation is exact up to rounding.
void ExpectTailsAsExact(const Case& c, const ExactSum& exact, int64_t stride, Real tolerance) {
  SCOPED_TRACE(c.name);
  for (int64_t v = exact.law.first; v <= exact.Last(); v += 2 * stride) {
    for (const TailSide side : {TailSide::kLower, TailSide::kUpper}) {
      SCOPED_TRACE("sum " + std::to_string(v) + (side == TailSide::kUpper ? " upper" : " lower"));
      const Real expected = exact.LogTail(v, side);
      const auto computed = static_cast<Real>(LogSumTailBound(c.summand, c.copies, v, side));
      EXPECT_GE(computed, expected - 1e-12L * std::max<Real>(1, -expected));
      // Below e^-2000 the windows' Chernoff bounds take over: still above,
      // no longer exact.
      if (expected > -2000) {
        EXPECT_LE(computed, expected + tolerance * std::max<Real>(1, -expected));
      }
    }
  }
}

TEST(SumTailsTest, EqualsTheExactDistributionAt16Bits) {
  for (const int64_t n : {1, 2, 3, 5}) {
    for (const Case& c : SixteenBitCases(n)) {
      const ExactSum exact(c.summand, c.copies);
      ExpectTailsAsExact(c, exact, std::max<int64_t>(1, (exact.Last() - exact.law.first) / 200),
                         1e-8L);
    }
  }
}

TEST(SumTailsTest, EqualsTheExactDistributionForLongerSummands) {
  const Case cases[] = {
      // Beyond the support convolved trial by trial: S from its characteristic
      // function (8-bit words, 1/256 of them zero).
      {"nonzero 8-bit words", DeviationSummand::NonzeroWordWeights(8, 8, 600, 4800), 4},
      // 12-bit words of which 8 bits are compared: 2 S - N B stays negative.
      {"12-bit words", DeviationSummand::NonzeroWordWeights(12, 8, 600, 7200), 4},
      // Binomial S by its ratios, over a window.
      {"binomial", DeviationSummand::Binomial(8000, 0.5, 8000), 8},
      {"odd centre", DeviationSummand::Binomial(3001, 0.3, 2001), 6},
  };
  for (const Case& c : cases) {
    const ExactSum exact(c.summand, c.copies);
    ExpectTailsAsExact(c, exact, std::max<int64_t>(1, (exact.Last() - exact.law.first) / 60),
                       1e-6L);
  }
}

TEST(SumTailsTest, StaysAboveTheExactTailsWhenRounded) {
  // 2^18 cells of 64 pairs: the sum spreads over more points than are kept
  // per standard deviation, so its last doubling is put on a coarser grid.
  const Case c{"cells", DeviationSummand::Binomial(64, 0.5, 64), int64_t{1} << 18};
  const ExactSum exact(c.summand, c.copies, 80);
  const Real mean = exact.Mean();
  const Real sd = exact.Sd();
  for (const double z : {-8.0, -5.2, -2.0, 2.0, 5.2, 8.0}) {
    SCOPED_TRACE("z = " + std::to_string(z));
    auto v = static_cast<int64_t>(std::llround(mean + static_cast<Real>(z) * sd));
    v += (v - exact.law.first) % 2;  // a value the sum takes
    const TailSide side = z > 0 ? TailSide::kUpper : TailSide::kLower;
    const Real expected = exact.LogTail(v, side);
    const auto computed = static_cast<Real>(LogSumTailBound(c.summand, c.copies, v, side));
    EXPECT_GE(computed, expected);
    // The stated factor: within 5 per cent at these depths.
    EXPECT_LE(computed, expected + std::log(1.05L));
  }
}

// The statistician's figure: with 16 columns (T3 of 16 key bits, 4096 pairs:
// close to the continuous limit), the normal tail at the share of alpha = 1e-6
// of one of five tests (two-sided 2e-7, |z| = 5.199) is 17 times too small.
TEST(SumTailsTest, TheNormalTailIsSeventeenTimesOffWithSixteenColumns) {
  const Case c{"T3 key bits", DeviationSummand::Binomial(16 * 4096, 0.5, 16 * 4096), 16};
  const ExactSum exact(c.summand, c.copies, 200);
  constexpr Real kZ = 5.199337582;  // P(|Z| >= kZ) = 2e-7
  const Real mean = exact.Mean();
  const Real sd = exact.Sd();
  // The sums at or beyond kZ standard deviations, either side: what the
  // normal test rejects.
  auto high = static_cast<int64_t>(std::ceil(mean + kZ * sd));
  high += (high - exact.law.first) % 2;
  auto low = static_cast<int64_t>(std::floor(mean - kZ * sd));
  low -= (low - exact.law.first) % 2;
  const Real rejected = std::exp(exact.LogTail(high, TailSide::kUpper)) +
                        std::exp(exact.LogTail(low, TailSide::kLower));
  EXPECT_NEAR(static_cast<double>(rejected), 3.3e-6, 0.25e-6);
  EXPECT_NEAR(static_cast<double>(rejected / 2e-7L), 17, 1.5);
  // The tail the verdict now takes there is the exact one.
  const Real computed = LogSumTailBound(c.summand, c.copies, high, TailSide::kUpper);
  EXPECT_NEAR(static_cast<double>(computed),
              static_cast<double>(exact.LogTail(high, TailSide::kUpper)), 1e-8);
  EXPECT_NEAR(SumTwoSidedTail(c.summand, c.copies, high).value,
              static_cast<double>(2 * std::exp(exact.LogTail(high, TailSide::kUpper))),
              1e-8 * 2 * 3.3e-6);
}

// The Kolmogorov-Smirnov statistic of values against the uniform law.
double KolmogorovSmirnov(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = static_cast<double>(values.size());
  double d = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    d = std::max(
        {d, static_cast<double>(i + 1) / n - values[i], values[i] - static_cast<double>(i) / n});
  }
  return d;
}

TEST(SumTailsTest, PValuesOfSimulatedSumsAreCalibrated) {
  // T3 of 16 key-bit columns at 256 pairs: S ~ Binomial(4096, 1/2) per
  // column, drawn directly.
  const DeviationSummand summand = DeviationSummand::Binomial(4096, 0.5, 4096);
  constexpr int64_t kColumns = 16;
  constexpr int kDraws = 4000;
  std::mt19937_64 random(2024);
  std::binomial_distribution<int64_t> column(4096, 0.5);
  std::vector<double> p_values;
  for (int i = 0; i < kDraws; ++i) {
    int64_t sum = 0;
    for (int64_t c = 0; c < kColumns; ++c) sum += std::abs(2 * column(random) - 4096);
    p_values.push_back(SumTwoSidedTail(summand, kColumns, sum).value);
  }
  // Against the asymptotic critical value of D for 0.001 (see
  // VerdictCalibrationTest); the sum spreads over some 150 values, so the
  // steps of p add little.
  EXPECT_LT(KolmogorovSmirnov(p_values) * std::sqrt(kDraws), 1.9495);
  // No more small p-values than their level allows, up to noise: at most the
  // count's mean plus three of its standard deviations.
  // about twice as many at 0.005 and 0.001.
  for (const double level : {0.05, 0.01, 0.005, 0.001}) {
    const auto below =
        std::count_if(p_values.begin(), p_values.end(), [level](double p) { return p <= level; });
    const double expected = level * kDraws;
    EXPECT_LE(static_cast<double>(below), expected + 3 * std::sqrt(expected) + 1) << "at " << level;
  }
}

TEST(SumTailsTest, TailsBeyondTheDoubleRangeKeepTheirLogarithm) {
  // Every one of 200 summands at its largest value, |2 S - 8| = 8 for S = 0
  // or 8: P = (2 2^-8)^200 = 2^-1400 exactly, far below 1e-300.
  const DeviationSummand summand = DeviationSummand::Binomial(8, 0.5, 8);
  const Real exact = 200 * std::log(2 * std::ldexp(Real{1}, -8));
  EXPECT_NEAR(LogSumTailBound(summand, 200, 1600, TailSide::kUpper), static_cast<double>(exact),
              1e-9 * std::fabs(static_cast<double>(exact)));
  const PValue p = SumTwoSidedTail(summand, 200, 1600);
  EXPECT_TRUE(p.below_range);
  EXPECT_NEAR(p.log10, static_cast<double>((exact + std::log(Real{2})) / std::log(Real{10})),
              1e-9 * 500);
}

TEST(SumTailsTest, RejectsWhatNoSumCanBe) {
  const DeviationSummand binomial = DeviationSummand::Binomial(8, 0.5, 8);
  EXPECT_THROW(LogSumTailBound(binomial, 0, 0, TailSide::kUpper), RangeError);
  EXPECT_THROW(LogSumTailBound(binomial, 4, 3, TailSide::kUpper), RangeError);   // odd
  EXPECT_THROW(LogSumTailBound(binomial, 4, 34, TailSide::kUpper), RangeError);  // above 4 * 8
  EXPECT_THROW(LogSumTailBound(binomial, 4, -2, TailSide::kLower), RangeError);
  EXPECT_THROW(SumTwoSidedTail(DeviationSummand::Binomial(8, 1.0, 8), 4, 8), RangeError);
  EXPECT_THROW(SumTwoSidedTail(DeviationSummand::Binomial(0, 0.5, 0), 4, 0), RangeError);
  EXPECT_THROW(SumTwoSidedTail(DeviationSummand::NonzeroWordWeights(8, 16, 4, 32), 4, 0),
               RangeError);
}

}  // namespace
}  // namespace avalanche
