#include "core/judging/tails.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "core/common/errors.h"
#include "core/judging/boost_real.h"
#include "core/judging/elementary.h"

namespace avalanche {
namespace {

using Real = long double;

using Policy = BoostDoublePolicy;
using Binomial = boost::math::binomial_distribution<BoostReal, Policy>;
using ChiSquared = boost::math::chi_squared_distribution<BoostReal, Policy>;
using Normal = boost::math::normal_distribution<BoostReal, Policy>;
// The mean deviation is a difference of two tails, which cancels: those
// tails take every bit.
using FullBinomial = boost::math::binomial_distribution<BoostReal, BoostFullPolicy>;

double LogGamma(double x) {
  return static_cast<double>(boost::math::lgamma(BoostReal(x), Policy()));
}

constexpr double kLn10 = 2.302585092994045684;
// Tails from Boost at or above this are taken as they are; below it the
// double has lost too many digits (or underflowed), and the bound in log space
// takes over. It lies below kSmallestPValue, so every p-value reported as a
// number is Boost's.
constexpr double kSmallestComputed = 1e-305;

PValue FromValue(double p) {
  if (!(p >= kSmallestComputed)) return PValue::FromLog(elementary::Log(std::max(p, 0.0)));
  PValue result;
  result.value = std::min(p, 1.0);
  result.log10 = elementary::Log10(result.value);
  return result;
}

// log(e^a + e^b).
double LogAdd(double a, double b) {
  if (a < b) std::swap(a, b);
  if (b == -std::numeric_limits<double>::infinity()) return a;
  return a + elementary::Log1p(elementary::Exp(b - a));
}

double LogBinomialPmf(int64_t n, double q, int64_t k) {
  const auto nd = static_cast<double>(n);
  const auto kd = static_cast<double>(k);
  return LogGamma(nd + 1) - LogGamma(kd + 1) - LogGamma(nd - kd + 1) + kd * elementary::Log(q) +
         (nd - kd) * elementary::Log1p(-q);
}

// log P(X <= k) for X ~ Binomial(n, q), 0 <= k <= n.
double LogBinomialLowerTail(int64_t n, double q, int64_t k) {
  if (k >= n) return 0;
  const auto tail = static_cast<double>(boost::math::cdf(Binomial(static_cast<double>(n), q), k));
  if (tail >= kSmallestComputed) return elementary::Log(tail);
  // So far below the mean that the terms fall off at least geometrically
  // with the ratio of term k - 1 to term k.
  const double ratio = static_cast<double>(k) / static_cast<double>(n - k + 1) * ((1 - q) / q);
  return LogBinomialPmf(n, q, k) - elementary::Log1p(-std::min(ratio, 1.0));
}

// log P(X >= k) for X ~ Binomial(n, q), 0 <= k <= n.
double LogBinomialUpperTail(int64_t n, double q, int64_t k) {
  if (k <= 0) return 0;
  const auto tail = static_cast<double>(
      boost::math::cdf(boost::math::complement(Binomial(static_cast<double>(n), q), k - 1)));
  if (tail >= kSmallestComputed) return elementary::Log(tail);
  const double ratio = static_cast<double>(n - k) / static_cast<double>(k + 1) * (q / (1 - q));
  return LogBinomialPmf(n, q, k) - elementary::Log1p(-std::min(ratio, 1.0));
}

}  // namespace

PValue PValue::FromLog(double natural_log) {
  PValue p;
  p.log10 = std::min(0.0, natural_log / kLn10);
  if (p.log10 >= -300) {
    p.value = std::max(kSmallestPValue, elementary::Pow(10.0, p.log10));
    p.log10 = elementary::Log10(p.value);
  } else {
    p.value = kSmallestPValue;
    p.below_range = true;
  }
  return p;
}

PValue ChiSquareUpperTail(double x, int64_t dof) {
  if (!(x >= 0) || dof < 1) throw RangeError();
  const auto k = static_cast<double>(dof);
  if (std::isinf(x)) return PValue::FromLog(-std::numeric_limits<double>::infinity());
  const auto tail =
      static_cast<double>(boost::math::cdf(boost::math::complement(ChiSquared(k), x)));
  if (tail >= kSmallestComputed) return FromValue(tail);
  // Gamma(a, y) / Gamma(a) with the integrand's power bounded by its tangent
  // at y (a >= 1) or by its value at y (a < 1).
  const double a = k / 2;
  const double y = x / 2;
  double log_tail = (a - 1) * elementary::Log(y) - y - LogGamma(a);
  if (a > 1) log_tail += elementary::Log(y / (y - a + 1));
  return PValue::FromLog(log_tail);
}

PValue BinomialTwoSidedTail(int64_t n, double q, int64_t count) {
  if (n < 1 || !(q > 0 && q < 1) || count < 0 || count > n) throw RangeError();
  // The two points that are just as far from the mean, or farther: count on
  // its side, the first integer at least as far on the other. The margin
  // keeps a mirror point that is an integer (q = 1/2) from being lost to
  // the mean's rounding.
  const Real mean = static_cast<Real>(n) * q;
  const Real mirror = 2 * mean - static_cast<Real>(count);
  constexpr Real kMargin = 1e-9L;
  int64_t low = count;
  int64_t high = count;
  if (static_cast<Real>(count) <= mean) {
    high = static_cast<int64_t>(std::ceil(mirror - kMargin));
  } else {
    low = static_cast<int64_t>(std::floor(mirror + kMargin));
  }
  const double negative_infinity = -std::numeric_limits<double>::infinity();
  const double log_low = low < 0 ? negative_infinity : LogBinomialLowerTail(n, q, low);
  const double log_high = high > n ? negative_infinity : LogBinomialUpperTail(n, q, high);
  return PValue::FromLog(LogAdd(log_low, log_high));
}

PValue NormalTwoSidedTail(double z) {
  const double x = std::fabs(z);
  if (std::isnan(x)) throw RangeError();
  if (std::isinf(x)) return PValue::FromLog(-std::numeric_limits<double>::infinity());
  const double tail =
      2 * static_cast<double>(boost::math::cdf(boost::math::complement(Normal(), x)));
  if (tail >= kSmallestComputed) return FromValue(tail);
  constexpr double kLogTwoPi = 1.837877066409345484;
  return PValue::FromLog(elementary::Log(2.0) - x * x / 2 - elementary::Log(x) - kLogTwoPi / 2);
}

PValue AnyOfTrials(const PValue& p, int64_t trials) {
  if (trials < 1) throw RangeError();
  const auto t = static_cast<double>(trials);
  if (p.below_range) return PValue::FromLog((p.log10 + elementary::Log10(t)) * kLn10);
  return FromValue(-elementary::Expm1(t * elementary::Log1p(-p.value)));
}

// With c = b / 2 and Y ~ Binomial(n - 1, q), whose
// k P(X = k) = n q P(Y = k - 1),
//   E|X - c| = |n q - c| + 2 E(c - X)^+   (c <= n q)
//            = |n q - c| + 2 E(X - c)^+   (c > n q)
//   E(c - X)^+ = c P(X <= m) - n q P(Y <= m - 1),
//   E(X - c)^+ = n q P(Y >= m) - c P(X >= m + 1),   m = floor(c).
// Each taken on the side of the smaller tail, so its two terms are tail
// probabilities Boost gives to full relative precision; their difference
// loses about log10(sqrt(n)) digits where c is near the mean, leaving well
// over ten.
long double ExpectedAbsTwiceBinomial(int64_t n, long double q, int64_t b) {
  const Real c = static_cast<Real>(b) / 2;
  const Real mean = static_cast<Real>(n) * q;
  const auto m = static_cast<double>(std::floor(c));
  const FullBinomial x(static_cast<double>(n), q);
  const FullBinomial y(static_cast<double>(n - 1), q);
  const auto cdf = [](const FullBinomial& d, double k) -> Real {
    if (k < 0) return 0;
    if (k >= d.trials()) return 1;
    return static_cast<Real>(boost::math::cdf(d, k));
  };
  const auto survival = [](const FullBinomial& d,
                           double k) -> Real {  // P(at least k)
    if (k <= 0) return 1;
    if (k > d.trials()) return 0;
    return static_cast<Real>(boost::math::cdf(boost::math::complement(d, k - 1)));
  };
  Real part = 0;
  if (c <= mean) {
    part = c * cdf(x, m) - mean * cdf(y, m - 1);
  } else {
    part = mean * survival(y, m) - c * survival(x, m + 1);
  }
  return 2 * (std::fabs(mean - c) + 2 * std::max<Real>(0, part));
}

}  // namespace avalanche
