#include "core/judging/sum_tails.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <boost/math/distributions/binomial.hpp>

#include "core/common/errors.h"
#include "core/counting/avalanche.h"
#include "core/counting/run_settings.h"
#include "core/judging/verdict.h"
#include "core/testing/uniformity.h"

namespace avalanche {
namespace {

using Real = long double;
using Pmf = std::vector<Real>;  // probabilities of first, first + 1, ...

constexpr Real kLn2 = 0.693147180559945309417232121458176568L;
// The slack each bound may fall below the exact tail by, in its log: the
// rounding of the transforms.
constexpr Real kRounding = 1e-9L;

// A law on consecutive integers from `first`, scaled by e^log_scale; what
// falls below e^-drop of its peak is dropped.
struct Law {
  int64_t first = 0;
  Pmf values;
  Real log_scale = 0;

  int64_t Last() const { return first + static_cast<int64_t>(values.size()) - 1; }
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

// The law of S, worked out directly: a binomial's by the ratios of
// neighbouring probabilities, the nonzero words' by convolving the words,
// each P(weight d) = (C(W, d) 2^(B-W) - [d = 0]) / (2^B - 1).
Law LawOfS(const DeviationSummand& d, Real drop) {
  if (d.kind == DeviationSummand::Kind::kBinomial) {
    // From the mode outwards, as far as the drop leaves anything.
    const Real q = d.q;
    const auto n = static_cast<Real>(d.trials);
    const auto mode = static_cast<int64_t>(n * q);
    Pmf up{1};
    Pmf down;
    for (int64_t k = mode; k < d.trials && up.back() > std::exp(-drop); ++k) {
      up.push_back(up.back() * static_cast<Real>(d.trials - k) / static_cast<Real>(k + 1) * q /
                   (1 - q));
    }
    for (Real v = 1, k = static_cast<Real>(mode); k > 0 && v > std::exp(-drop); --k) {
      v *= k / (n - k + 1) * (1 - q) / q;
      down.push_back(v);
    }
    Pmf pmf(down.rbegin(), down.rend());
    pmf.insert(pmf.end(), up.begin(), up.end());
    Real total = 0;
    for (const Real p : pmf) total += p;
    return Scaled(mode - static_cast<int64_t>(down.size()), pmf, -std::log(total), drop);
  }
  const int w = d.compared_bits;
  Pmf word(static_cast<size_t>(w) + 1);
  Real choose = 1;
  for (int k = 0; k <= w; ++k) {
    word[static_cast<size_t>(k)] =
        (choose * std::ldexp(Real{1}, d.word_bits - w) - (k == 0 ? 1 : 0)) /
        (std::ldexp(Real{1}, d.word_bits) - 1);
    choose = choose * (w - k) / (k + 1);
  }
  return Power(Scaled(0, word, 0, drop), d.trials, drop);
}

// The law of one summand |2 S - centre|, by value from 0.
Law SummandLaw(const DeviationSummand& d, Real drop) {
  const Law s = LawOfS(d, drop);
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

// The law of the sum of `copies` summands, with its tails and moments.
struct ExactSum {
  Law law;

  ExactSum(const DeviationSummand& d, int64_t copies, Real drop)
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
  // The value the sum takes nearest mean + z sd.
  int64_t At(Real z) const {
    auto v = static_cast<int64_t>(std::llround(Mean() + z * Sd()));
    return v + (v - law.first) % 2;
  }
};

struct Case {
  std::string name;
  DeviationSummand summand;
  int64_t copies;
};

// A bound against the exact tail: never below it but for rounding, and above
// it by at most `tolerance` of its log (at least 1).
void ExpectBound(Real computed, Real exact, Real tolerance) {
  EXPECT_GE(computed, exact - kRounding * std::max<Real>(1, -exact));
  EXPECT_LE(computed, exact + tolerance * std::max<Real>(1, -exact));
}

// Every stride-th value of the sum, both tails, against the exact law; the
// two-sided p-value at each too.
void ExpectTailsAsExact(const Case& c, const ExactSum& exact, int64_t stride, Real tolerance) {
  SCOPED_TRACE(c.name);
  for (int64_t v = exact.law.first; v <= exact.law.Last(); v += 2 * stride) {
    SCOPED_TRACE("sum " + std::to_string(v));
    const Real lower = exact.LogTail(v, TailSide::kLower);
    const Real upper = exact.LogTail(v, TailSide::kUpper);
    ExpectBound(LogSumTailBound(c.summand, c.copies, v, TailSide::kLower), lower, tolerance);
    ExpectBound(LogSumTailBound(c.summand, c.copies, v, TailSide::kUpper), upper, tolerance);
    const PValue p = SumTwoSidedTail(c.summand, c.copies, v);
    ExpectBound(static_cast<Real>(p.log10) * std::log(Real{10}),
                std::min<Real>(0, kLn2 + std::min(lower, upper)), tolerance);
  }
}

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

TEST(SumTailsTest, EqualsTheExactDistributionAt16Bits) {
  for (const int64_t n : {1, 2, 3, 5}) {
    for (const Case& c : SixteenBitCases(n)) {
      const ExactSum exact(c.summand, c.copies, 12000);
      ExpectTailsAsExact(c, exact, std::max<int64_t>(1, (exact.law.Last() - exact.law.first) / 80),
                         1e-8L);
    }
  }
}

TEST(SumTailsTest, EqualsTheExactDistributionForLongerSummands) {
  const Case cases[] = {
      // Words whose zero is one in 256: S from transforms of its own.
      {"nonzero 8-bit words", DeviationSummand::NonzeroWordWeights(8, 8, 600, 4800), 4},
      // 12-bit words of which 8 bits are compared: 2 S - N B stays negative.
      {"12-bit words", DeviationSummand::NonzeroWordWeights(12, 8, 600, 7200), 4},
      // Words wide enough to count as uniform ones.
      {"nonzero 64-bit words", DeviationSummand::NonzeroWordWeights(64, 64, 300, 19200), 8},
      {"binomial", DeviationSummand::Binomial(8000, 0.5, 8000), 8},
      {"odd centre", DeviationSummand::Binomial(3001, 0.3, 2001), 6},
  };
  for (const Case& c : cases) {
    const ExactSum exact(c.summand, c.copies, 150);
    // The tails the drop leaves exact: within 100 of the peak's log.
    const int64_t from = exact.At(-9);
    const int64_t to = exact.At(9);
    SCOPED_TRACE(c.name);
    for (int64_t v = std::max(from, exact.law.first); v <= std::min(to, exact.law.Last());
         v += 2 * std::max<int64_t>(1, (to - from) / 60)) {
      SCOPED_TRACE("sum " + std::to_string(v));
      for (const TailSide side : {TailSide::kLower, TailSide::kUpper}) {
        ExpectBound(LogSumTailBound(c.summand, c.copies, v, side), exact.LogTail(v, side), 1e-8L);
      }
    }
  }
}

// The discrete Fourier transform of a power-of-two length in long double,
// radix 2 without bit reversal tricks: a reference apart from the bench's
// own.
void ReferenceFft(std::vector<std::complex<Real>>& a, bool inverse) {
  const size_t n = a.size();
  std::vector<std::complex<Real>> b(n);
  const Real pi = std::acos(Real{-1});
  // Stockham's order: each pass halves the length of the transforms.
  for (size_t half = n / 2, stride = 1; half >= 1; half /= 2, stride *= 2) {
    for (size_t j = 0; j < half; ++j) {
      const std::complex<Real> w = std::polar(
          Real{1}, (inverse ? 1 : -1) * pi * static_cast<Real>(j) / static_cast<Real>(half));
      for (size_t k = 0; k < stride; ++k) {
        const std::complex<Real> u = a[k + stride * j];
        const std::complex<Real> v = a[k + stride * (j + half)];
        b[k + stride * 2 * j] = u + v;
        b[k + stride * (2 * j + 1)] = (u - v) * w;
      }
    }
    a.swap(b);
  }
}

// The law of the sum of `copies` summands by the copies-th power of the
// summand's transform, cyclic over `length` of its values from `first` (which
// must hold all but a negligible part of it): for sums too long to convolve.
// The summand takes every other value, its parity's, and so does the sum.
Law TransformedSum(const DeviationSummand& d, int64_t copies, int64_t first, size_t length) {
  const Law x = SummandLaw(d, 60);
  const int64_t parity = d.centre % 2;
  // Raised to the power as probabilities, which stay within the range.
  Real total = 0;
  for (const Real v : x.values) total += v;
  std::vector<std::complex<Real>> a(length);
  for (size_t i = 0; i < x.values.size(); ++i) {
    if ((x.first + static_cast<int64_t>(i)) % 2 != parity) continue;
    a[static_cast<size_t>((x.first + static_cast<int64_t>(i)) / 2) % length] += x.values[i] / total;
  }
  ReferenceFft(a, false);
  for (std::complex<Real>& z : a) z = std::pow(z, static_cast<Real>(copies));
  ReferenceFft(a, true);
  // Half the sum's value less copies parity / 2 is j + k length for slot j.
  const auto l = static_cast<int64_t>(length);
  Law sum;
  sum.first = first - (first - copies * parity) % 2;
  sum.values.assign(2 * length, 0);
  for (size_t i = 0; i < 2 * length; ++i) {
    const int64_t value = sum.first + static_cast<int64_t>(i);
    if ((value - copies * parity) % 2 != 0) continue;
    const int64_t half = (value - copies * parity) / 2;
    sum.values[i] = std::max<Real>(0, a[static_cast<size_t>(((half % l) + l) % l)].real()) /
                    static_cast<Real>(length);
  }
  sum.log_scale = static_cast<Real>(copies) * (x.log_scale + std::log(total));
  return sum;
}

TEST(SumTailsTest, StaysAboveTheExactTailsOnCoarserGrids) {
  struct GridCase {
    std::string name;
    DeviationSummand summand;
    int64_t copies;
    // The exact law's window: a power of two of values, with as many again
    // of the other parity, from `first`.
    int64_t first;
    size_t length;
  };
  const GridCase cases[] = {
      // X spreads over 1200 of its points per standard deviation, so it is
      // put on a grid of every other one. The sum has mean 2 x 3191 and
      // standard deviation 1.41 x 2411.
      {"a wide summand", DeviationSummand::Binomial(16000000, 0.5, 16000000), 2, 0, 1 << 16},
      // The sum spans more points than one transform holds, so groups of
      // copies are summed first and put on a coarser grid: mean 32768 x
      // 159.6, standard deviation 181 x 120.6.
      {"many copies", DeviationSummand::Binomial(40000, 0.5, 40000), 32768, 5230000 - (1 << 18),
       size_t{1} << 18},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExactSum exact(DeviationSummand::Binomial(1, 0.5, 1), 1, 60);
    exact.law = TransformedSum(c.summand, c.copies, c.first, c.length);
    for (const Real z : {-7.0L, -5.2L, -2.0L, -0.3L, 0.3L, 2.0L, 5.2L, 7.0L}) {
      SCOPED_TRACE("z = " + std::to_string(static_cast<double>(z)));
      const int64_t v = exact.At(z);
      const TailSide side = z > 0 ? TailSide::kUpper : TailSide::kLower;
      const Real tail = exact.LogTail(v, side);
      const Real computed = LogSumTailBound(c.summand, c.copies, v, side);
      EXPECT_GE(computed, tail - kRounding * std::max<Real>(1, -tail));
      // As if the sum lay at most 0.02 standard deviations nearer the mean.
      const int64_t nearer = exact.At(z - (z > 0 ? 0.02L : -0.02L));
      EXPECT_LE(computed, exact.LogTail(nearer, side));
    }
  }
}

// The statistician's figure: with 16 columns (T3 of 16 key bits, 4096 pairs:
// close to the continuous limit), the normal tail at the share of alpha = 1e-6
// of one of five tests (two-sided 2e-7, |z| = 5.199) is 17 times too small.
TEST(SumTailsTest, TheNormalTailIsSeventeenTimesOffWithSixteenColumns) {
  const Case c{"T3 key bits", DeviationSummand::Binomial(16 * 4096, 0.5, 16 * 4096), 16};
  const ExactSum exact(c.summand, c.copies, 50);
  constexpr Real kZ = 5.199337582L;  // P(|Z| >= kZ) = 2e-7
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
  // The p-value there is the exact one.
  EXPECT_NEAR(SumTwoSidedTail(c.summand, c.copies, high).value,
              static_cast<double>(2 * std::exp(exact.LogTail(high, TailSide::kUpper))),
              1e-8 * 2 * 3.3e-6);
}

TEST(SumTailsTest, PValuesOfSimulatedSumsAreCalibrated) {
  // T3 of 16 key-bit columns at 256 pairs: S ~ Binomial(4096, 1/2) per
  // column, drawn directly.
  const DeviationSummand summand = DeviationSummand::Binomial(4096, 0.5, 4096);
  constexpr int64_t kColumns = 16;
  constexpr int kDraws = 2000;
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
  EXPECT_LT(testing::KolmogorovSmirnov(p_values) * std::sqrt(kDraws), 1.9495);
  // No more small p-values than their level allows, up to noise: at most the
  // count's mean plus three of its standard deviations.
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
  EXPECT_NEAR(p.log10, static_cast<double>((exact + kLn2) / std::log(Real{10})), 1e-9 * 500);
}

// log P(S = s) for S ~ Binomial(n, q).
Real LogBinomialPmf(int64_t n, Real q, int64_t s) {
  const auto nr = static_cast<Real>(n);
  const auto k = static_cast<Real>(s);
  return std::lgamma(nr + 1) - std::lgamma(k + 1) - std::lgamma(nr - k + 1) + k * std::log(q) +
         (nr - k) * std::log1p(-q);
}

// Bounds of the tails of the sum of `copies` copies of X = |2 S - c|, S ~
// Binomial(n, q), worked out apart from the bench's: from below, one way to
// reach the tail, every copy at the point beyond t / copies that is likeliest;
// from above Chernoff's bound with a bound of E e^(theta X), for theta > 0
// e^(-theta c) (1 - q + q e^(2 theta))^n + e^(theta c) (1 - q + q e^(-2
// theta))^n (both signs of 2 S - c at once), and for theta = -a < 0 the
// largest P(S = s) times sum_s e^(-a |2 s - c|) <= coth(a).
struct IndependentBounds {
  Real lower = 0;
  Real upper = 0;
};

IndependentBounds BoundTail(int64_t n, Real q, int64_t c, int64_t copies, int64_t t, bool upper) {
  const auto m = static_cast<Real>(copies);
  IndependentBounds bounds;
  if (upper) {
    // Each copy at least ceil(t / copies), from S at the end nearer the mode.
    const int64_t x = (t + copies - 1) / copies;
    const int64_t s = (c + x + 1) / 2 <= n ? (c + x + 1) / 2 : (c - x) / 2;
    bounds.lower = m * LogBinomialPmf(n, q, s);
  } else {
    // Each copy at most floor(t / copies), S as near c / 2 as that allows and
    // as the mode.
    const int64_t x = t / copies;
    const auto mode = static_cast<int64_t>(static_cast<Real>(n) * q);
    const int64_t s = std::clamp(mode, (c - x + 1) / 2, (c + x) / 2);
    bounds.lower = m * LogBinomialPmf(n, q, s);
  }
  const auto nr = static_cast<Real>(n);
  const auto cr = static_cast<Real>(c);
  const auto log_mix = [&](Real theta) {  // log(1 - q + q e^theta)
    const Real a = std::log1p(-q);
    const Real b = std::log(q) + theta;
    return std::max(a, b) + std::log1p(std::exp(-std::fabs(a - b)));
  };
  const Real log_peak =
      LogBinomialPmf(n, q, std::clamp<int64_t>(static_cast<int64_t>((nr + 1) * q), 0, n));
  const auto chernoff = [&](Real log_theta) {
    const Real theta = std::exp(log_theta);
    if (upper) {
      const Real a = -theta * cr + nr * log_mix(2 * theta);
      const Real b = theta * cr + nr * log_mix(-2 * theta);
      const Real log_mgf = std::max(a, b) + std::log1p(std::exp(-std::fabs(a - b)));
      return m * log_mgf - theta * static_cast<Real>(t);
    }
    return m * (log_peak + std::log(1 / std::tanh(theta))) + theta * static_cast<Real>(t);
  };
  // The best multiplier, by golden sections of its log.
  Real a = -40;
  Real b = 10;
  const Real ratio = (std::sqrt(Real{5}) - 1) / 2;
  for (int i = 0; i < 200; ++i) {
    const Real left = b - ratio * (b - a);
    const Real right = a + ratio * (b - a);
    (chernoff(left) < chernoff(right) ? b : a) = chernoff(left) < chernoff(right) ? right : left;
  }
  bounds.upper = std::min<Real>(0, chernoff((a + b) / 2));
  return bounds;
}

TEST(SumTailsTest, BoundsEveryTailARunCanGive) {
  // The binomial summands of the verdicts at the ends of their ranges: N = 1
  // and 5.59 million pairs, 8 to 512 bits; observed sums with every copy at
  // an end, and at z = -3000, -30, 30 and 3000 (as a figure: far from ideal
  // and too close to it) where the sum reaches that far.
  struct Setting {
    int32_t bits;
    int64_t pairs;
  };
  const Setting settings[] = {{8, 1}, {8, 5590000}, {64, 1000}, {512, 1}, {512, 5590000}};
  for (const Setting& s : settings) {
    const int64_t n = s.pairs;
    const int64_t b = s.bits;
    const struct {
      const char* name;
      int64_t trials;
      Real q;
      int64_t copies;
    } summands[] = {
        {"T3 key bits", n * b, 0.5L, b},
        {"T4 block bits", n, std::ldexp(Real{1}, s.bits - 1) / (std::ldexp(Real{1}, s.bits) - 1),
         b * b},
        {"T4 key bits", n, 0.5L, b * b},
    };
    for (const auto& x : summands) {
      SCOPED_TRACE(std::string(x.name) + ", " + std::to_string(s.bits) + " bits, " +
                   std::to_string(n) + " pairs");
      // The centre is the trials, so X runs over trials % 2 .. trials.
      const int64_t c = x.trials;
      const DeviationSummand summand =
          DeviationSummand::Binomial(x.trials, static_cast<double>(x.q), c);
      const auto m = static_cast<Real>(x.copies);
      const Real sd_y = 2 * std::sqrt(static_cast<Real>(x.trials) * x.q * (1 - x.q));
      const Real mean = sd_y * std::sqrt(2 / std::acos(Real{-1}));
      const Real sd = sd_y * std::sqrt(1 - 2 / std::acos(Real{-1}));
      const Real least = m * static_cast<Real>(c % 2);
      const Real most = m * static_cast<Real>(c);
      for (const Real z : {-1e9L, -3000.0L, -30.0L, 30.0L, 3000.0L, 1e9L}) {
        auto t = static_cast<int64_t>(
            std::llround(std::clamp(m * mean - z * std::sqrt(m) * sd, least, most)));
        t += (t - x.copies * (c % 2)) % 2;
        if (static_cast<Real>(t) > most) t -= 2;
        SCOPED_TRACE("sum " + std::to_string(t));
        const bool upper = z < 0;
        const Real computed =
            LogSumTailBound(summand, x.copies, t, upper ? TailSide::kUpper : TailSide::kLower);
        const PValue p = SumTwoSidedTail(summand, x.copies, t);
        EXPECT_LE(computed, 0);
        EXPECT_LE(p.log10, 0);
        EXPECT_TRUE(std::isfinite(p.log10));
        if (least == most) {
          EXPECT_EQ(p.value, 1);  // |2 F - 1| = 1 always
          continue;
        }
        const IndependentBounds bounds = BoundTail(x.trials, x.q, c, x.copies, t, upper);
        const Real slack = kRounding * std::max<Real>(1, -bounds.lower);
        EXPECT_GE(computed, bounds.lower - slack);
        EXPECT_LE(computed, bounds.upper + slack);
        if (static_cast<Real>(t) == (upper ? most : least)) {
          // Every copy at that end: exactly P(X = end)^copies, X = c from S
          // = 0 or S = c, X = c % 2 from S = floor(c / 2) or ceil(c / 2).
          const auto log_add = [](Real u, Real v) {
            return std::max(u, v) + std::log1p(std::exp(-std::fabs(u - v)));
          };
          const Real one =
              upper ? log_add(LogBinomialPmf(x.trials, x.q, 0), LogBinomialPmf(x.trials, x.q, c))
              : c % 2 == 0 ? LogBinomialPmf(x.trials, x.q, c / 2)
                           : log_add(LogBinomialPmf(x.trials, x.q, c / 2),
                                     LogBinomialPmf(x.trials, x.q, c / 2 + 1));
          EXPECT_LE(std::fabs(computed - m * one), slack);
        }
      }
    }
  }
}

TEST(SumTailsTest, JudgeRunGivesAVerdictOnAnyCounts) {
  // Counts of runs far from ideal at ordinary and extreme sizes: no output
  // bit ever changing, every one always changing, half of them always. T4
  // then has every cell at its end, whose p-value the test knows.
  struct Setting {
    int32_t block_bits;
    int32_t key_bits;
    int32_t blocks;
    int32_t keys;
  };
  const Setting settings[] = {
      {8, 8, 1, 1}, {16, 16, 10000, 1}, {64, 128, 1000, 10}, {512, 512, 5590, 1000}};
  for (const Setting& s : settings) {
    const RunSettings params = RunSettingsFor(s.block_bits, s.key_bits, s.blocks, s.keys, 1);
    const int32_t pairs = s.blocks * s.keys;
    for (const int pattern : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(s.block_bits) + "/" + std::to_string(s.key_bits) + " bits, " +
                   std::to_string(pairs) + " pairs, pattern " + std::to_string(pattern));
      const auto counts = std::make_unique<AvalancheCounts>();
      const int32_t compared = 8 * (s.block_bits / 8);
      for (int32_t c = 1; c <= s.block_bits + s.key_bits; ++c) {
        int32_t changed = 0;
        for (int32_t r = 1; r <= compared; ++r) {
          const bool on = pattern == 1 || (pattern == 2 && r % 2 == 0);
          counts->FlipCounts.Row(r)[static_cast<size_t>(c - 1)] = on ? pairs : 0;
          changed += on ? 1 : 0;
        }
        counts->DistCounts.Row(changed)[static_cast<size_t>(c - 1)] = pairs;
      }
      const Figures figures;
      const Verdict verdict = JudgeRun(params, *counts, figures);
      for (const ClassVerdict* v : {&verdict.block, &verdict.key}) {
        for (const VerdictTest test : {VerdictTest::kT3, VerdictTest::kT4}) {
          const TestOutcome& outcome = v->tests[static_cast<size_t>(test)];
          if (!outcome.made) continue;
          EXPECT_LE(outcome.p.log10, 0);
          EXPECT_TRUE(std::isfinite(outcome.p.log10));
        }
        EXPECT_TRUE(v->distinguishable || pairs == 1);
        const TestOutcome& t4 = v->tests[static_cast<size_t>(VerdictTest::kT4)];
        if (pattern != 2 && t4.made) {
          // Every cell at 0 or N, |2 F - N| = N: P = (q^N + (1 - q)^N)^cells
          // on either side, q as the model has it.
          const Real q =
              v->input_class == InputClass::kBlockBits
                  ? std::ldexp(Real{1}, s.block_bits - 1) / (std::ldexp(Real{1}, s.block_bits) - 1)
                  : 0.5L;
          const Real a = pairs * std::log(q);
          const Real b = pairs * std::log1p(-q);
          const Real log_p = kLn2 + static_cast<Real>(v->cells) *
                                        (std::max(a, b) + std::log1p(std::exp(-std::fabs(a - b))));
          const auto log10_p = static_cast<double>(log_p / std::log(Real{10}));
          EXPECT_NEAR(t4.p.log10, log10_p, 1e-9 * std::fabs(log10_p));
        }
      }
    }
  }
}

TEST(SumTailsTest, SumsOutsideTheSupportHaveNoTail) {
  const DeviationSummand summand = DeviationSummand::Binomial(8, 0.5, 8);
  // The sum of 4 copies lies in 0 .. 32, on even values.
  EXPECT_EQ(LogSumTailBound(summand, 4, 34, TailSide::kUpper),
            -std::numeric_limits<double>::infinity());
  EXPECT_EQ(LogSumTailBound(summand, 4, -2, TailSide::kLower),
            -std::numeric_limits<double>::infinity());
  EXPECT_EQ(LogSumTailBound(summand, 4, 0, TailSide::kUpper), 0);
  EXPECT_EQ(LogSumTailBound(summand, 4, 32, TailSide::kLower), 0);
}

TEST(SumTailsTest, RejectsSummandsOutsideTheirModels) {
  const DeviationSummand binomial = DeviationSummand::Binomial(8, 0.5, 8);
  EXPECT_THROW(LogSumTailBound(binomial, 0, 0, TailSide::kUpper), RangeError);
  EXPECT_THROW(SumTwoSidedTail(DeviationSummand::Binomial(8, 1.0, 8), 4, 8), RangeError);
  EXPECT_THROW(SumTwoSidedTail(DeviationSummand::Binomial(8, 0.0, 8), 4, 8), RangeError);
  EXPECT_THROW(SumTwoSidedTail(DeviationSummand::Binomial(0, 0.5, 0), 4, 0), RangeError);
  EXPECT_THROW(SumTwoSidedTail(DeviationSummand::Binomial(8, 0.5, -1), 4, 0), RangeError);
  EXPECT_THROW(SumTwoSidedTail(DeviationSummand::NonzeroWordWeights(8, 16, 4, 32), 4, 0),
               RangeError);
  EXPECT_THROW(SumTwoSidedTail(DeviationSummand::NonzeroWordWeights(8, 0, 4, 32), 4, 0),
               RangeError);
}

}  // namespace
}  // namespace avalanche
